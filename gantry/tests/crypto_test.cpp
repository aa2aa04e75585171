/*
 * Tests the crypto helpers: plain and keyed SHA-256 hex digests, random URL-safe tokens, PKCE S256
 * checks, master-key decoding from padded standard Base64, and sealing with a Crypto object.
 * Sealing is tested both for the general encrypt/decrypt pair and for seal_for/open_for, which are
 * tied to a purpose and a binding string. Failures are read through chain_of, which returns an
 * empty list when the call does not throw, and otherwise the outer message followed by its causes.
 */
#include "gantry/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "support.hpp"

namespace VORN_UNITY_ID {

using gantry::Bytes;
using namespace gantry::crypto;
using gantry::testing::chain_of;

// A 32-byte key in padded standard Base64 (bytes 0..31).
constexpr const char* key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(CryptoDigest, Sha256HexOfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A keyed digest is 64 lowercase hex characters and the same for the same inputs. It changes with
// the key, the purpose label or the text, and differs from the unkeyed digest of the same text.
TEST(CryptoDigest, KeyedDigestsNeedTheKeyAndTheirPurpose) {
  const Crypto crypto = decode_master_key("K", key32);
  const Crypto other = decode_master_key("K", "HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  const std::string digest = crypto.keyed_digest("recovery", "abc");
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
  EXPECT_EQ(crypto.keyed_digest("recovery", "abc"), digest);
  EXPECT_NE(digest, sha256_hex("abc"));
  EXPECT_NE(other.keyed_digest("recovery", "abc"), digest);
  EXPECT_NE(crypto.keyed_digest("another use", "abc"), digest);
  EXPECT_NE(crypto.keyed_digest("recovery", "abd"), digest);
}

// Draws 200 tokens, each 43 characters from the URL-safe Base64 alphabet; a single repeat would
// leave the set with fewer than 200 entries.
TEST(CryptoToken, AreFortyThreeUrlSafeCharactersAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string token = generate_token();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The known verifier and challenge must match. Changing the last character, adding padding,
// extending the verifier or giving an empty challenge must each fail, so the comparison is exact.
TEST(CryptoPkce, Rfc7636AppendixBAndNearMisses) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_TRUE(verify_pkce_s256(verifier, challenge));
  EXPECT_FALSE(verify_pkce_s256(verifier, challenge.substr(0, 42) + "N"));
  EXPECT_FALSE(verify_pkce_s256(verifier, challenge + "="));
  EXPECT_FALSE(verify_pkce_s256(verifier + "x", challenge));
  EXPECT_FALSE(verify_pkce_s256(verifier, ""));
}

// Each case gives the first error expected, or an empty chain for acceptance. Surrounding white
// space, Unicode included, is trimmed. Missing padding, stray bits in the last character and
// URL-safe characters are refused, and a clean decoding of the wrong length reports its byte
// count. The name passed in leads the Base64 message.
TEST(CryptoMasterKey, DecodingTable) {
  struct Case {
    std::string text;
    std::vector<std::string> chain;  // empty: accepted
  };
  // Dropping the final "=" leaves the unpadded 43-character form, which must be refused.
  const std::string unpadded = std::string(key32).substr(0, 43);
  const Case cases[] = {
      {key32, {}},
      {std::string("  ") + key32 + "\n", {}},
      {std::string("\u00a0") + key32 + "\u3000", {}},  // Unicode white space
      {unpadded, {"MARROW_MASTER_KEY is not valid base64"}},
      {"AAPIHaMVRlaXKEnGOF6BSpCCZqRGOIPZGBceBvtlCe3=", {"MARROW_MASTER_KEY is not valid base64"}},  // stray bits
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_", {"MARROW_MASTER_KEY is not valid base64"}},  // URL alphabet
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", {"master key must decode to 32 bytes, got 31"}},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", {"master key must decode to 32 bytes, got 33"}},
      {"", {"master key must decode to 32 bytes, got 0"}},
  };
  for (const auto& c : cases) {
    auto chain = chain_of([&] { decode_master_key("MARROW_MASTER_KEY", c.text); });
    if (c.chain.empty()) {
      EXPECT_TRUE(chain.empty()) << c.text << ": " << (chain.empty() ? "" : chain[0]);
    } else {
      ASSERT_FALSE(chain.empty()) << c.text;
      EXPECT_EQ(chain[0], c.chain[0]) << c.text;
      // Base64 failures must carry exactly one cause, the decoder's own error.
      if (chain[0].ends_with("base64")) {
        EXPECT_EQ(chain.size(), 2u);  // the decoding error as cause
      }
    }
  }
}

// from_env reads GANTRY_MASTER_KEY and throws with a cause when it is unset. The variable is
// removed again at the end so later tests start from the same environment.
TEST(CryptoMasterKey, FromEnvironment) {
  ::unsetenv("GANTRY_MASTER_KEY");
  auto chain = chain_of([] { Crypto::from_env(); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "GANTRY_MASTER_KEY environment variable is required");
  ::setenv("GANTRY_MASTER_KEY", key32, 1);
  const Crypto crypto = Crypto::from_env();
  EXPECT_EQ(crypto.decrypt(crypto.encrypt("x")).expose(), "x");
  ::unsetenv("GANTRY_MASTER_KEY");
}

TEST(CryptoSealing, RoundTripsWithFreshNonces) {
  const Crypto crypto = decode_master_key("K", key32);
  const Bytes a = crypto.encrypt("perm:secret-token"), b = crypto.encrypt("perm:secret-token");
  // A sealed value is the plaintext length plus 40 bytes: 17 bytes of text give 57, and empty text
  // gives 40. Two seals of the same text differ, and both still open.
  EXPECT_EQ(a.size(), 17u + 40u);
  EXPECT_NE(a, b);
  EXPECT_EQ(crypto.decrypt(a).expose(), "perm:secret-token");
  EXPECT_EQ(crypto.decrypt(b).expose(), "perm:secret-token");
  const Bytes empty = crypto.encrypt("");
  EXPECT_EQ(empty.size(), 40u);
  EXPECT_EQ(crypto.decrypt(empty).expose(), "");
  const Bytes binary{0, 1, 2, 255};
  EXPECT_EQ(crypto.decrypt(crypto.encrypt(binary)).expose(), std::string("\0\1\2\xff", 4));
}

// Flipping any single bit, opening with another key, or cutting the input to a length of 24 bytes
// or more fails authentication. Below 24 bytes a length check fires first, so 23 and 0 bytes
// report "ciphertext too short".
TEST(CryptoSealing, RefusesTamperingOtherKeysAndShortInput) {
  const Crypto crypto = decode_master_key("K", key32);
  const Crypto other = decode_master_key("K", "HySpRcVvPXCgHBipIcgnGc0wDJKnYJK7Mff8Irb0GE2=");
  const Bytes sealed = crypto.encrypt("hello");
  auto first = [&](const Bytes& input) {
    auto chain = chain_of([&] { crypto.decrypt(input); });
    return chain.empty() ? std::string("opened") : chain[0];
  };
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes altered = sealed;
    altered[i] ^= 0x01;
    EXPECT_TRUE(first(altered).starts_with("AEAD decryption failed: ")) << i;
  }
  EXPECT_TRUE(chain_of([&] { other.decrypt(sealed); })[0].starts_with("AEAD decryption failed: "));
  EXPECT_TRUE(first(Bytes(sealed.begin(), sealed.end() - 1)).starts_with("AEAD decryption failed: "));
  EXPECT_TRUE(first(Bytes(sealed.begin(), sealed.begin() + 24)).starts_with("AEAD decryption failed: "));
  EXPECT_EQ(first(Bytes(sealed.begin(), sealed.begin() + 23)), "ciphertext too short: 23 bytes");
  EXPECT_EQ(first(Bytes{}), "ciphertext too short: 0 bytes");
}

// Output of seal_for opens only with the same purpose and binding. open_for reports failure as an
// empty result, while decrypt throws. Values from encrypt and from seal_for do not open with each
// other's method.
TEST(CryptoSealing, ForOneUseOpensOnlyForThatUseAndBinding) {
  const Crypto crypto = decode_master_key("K", key32);
  const Bytes sealed = crypto.seal_for("enrolment", gantry::as_bytes("secret"), "account 1");
  EXPECT_EQ(crypto.open_for("enrolment", sealed, "account 1")->expose(), "secret");
  EXPECT_FALSE(crypto.open_for("enrolment", sealed, "account 2"));
  EXPECT_FALSE(crypto.open_for("another use", sealed, "account 1"));
  EXPECT_FALSE(crypto.open_for("enrolment", Bytes(sealed.begin(), sealed.end() - 1), "account 1"));
  EXPECT_FALSE(crypto.open_for("enrolment", Bytes{}, "account 1"));
  // The storage key's own sealing is another use.
  EXPECT_FALSE(chain_of([&] { crypto.decrypt(sealed); }).empty());
  EXPECT_FALSE(crypto.open_for("enrolment", crypto.encrypt("secret"), ""));
}

}  // namespace
