/*
 * Checks the digest helpers against fixed known answers. sha256_hex is tried on inputs from empty
 * up to a million bytes, and sha384 and hmac_sha1 are checked through a local hex encoder.
 */
#include "platform/os/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace VORN_UNITY_ID {

TEST(Sha256, KnownDigests) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
      // Longer than one block, so the padding crosses a block boundary.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The failure message shows the input's size rather than the input, since one case is a million
  // bytes and another holds an embedded zero.
  for (const auto& c : cases) EXPECT_EQ(platform::os::sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
}

TEST(Digests, Sha384AndHmacSha1KnownAnswers) {
  const auto hex = [](const auto& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase digits, high nibble first, so 0xAB gives "ab". These digests
    // come back as raw bytes, while sha256_hex already returns text.
    for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 0x0F]};
    return out;
  };
  EXPECT_EQ(hex(platform::os::sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  // RFC 2202, test cases 1 and 2.
  EXPECT_EQ(hex(platform::os::hmac_sha1(std::string(20, '\x0b'), "Hi There")),
            "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(hex(platform::os::hmac_sha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

}  // namespace
