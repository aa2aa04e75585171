// The Base64 codec of attachment uploads and downloads: standard alphabet,
// "=" padding, strict decoding with the fault named.
#include <gtest/gtest.h>

#include <string>

#include "../src/tools/base64.hpp"

namespace VORN_UNITY_ID {

namespace base64 = marrow::tools::base64;

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryByte) {
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("f"), "Zg==");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  EXPECT_EQ(base64::encode("foo"), "Zm9v");
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode(std::string("\xFF\xFE", 2)), "//4=");

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t cut = 0; cut <= 3; ++cut) {
    const std::string bytes = all.substr(cut);
    const auto decoded = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, DecodesCanonicalInput) {
  struct Case {
    std::string text, bytes;
  } cases[] = {{"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"QUJDRA==", "ABCD"}, {"+/+/", "\xFB\xFF\xBF"}};
  for (const auto& c : cases) {
    const auto decoded = base64::decode(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

TEST(Base64, NamesTheFirstFault) {
  struct Case {
    std::string text, message;
  } cases[] = {
      // Line breaks and white space are symbols outside the alphabet.
      {"QUJD\nREVG", "Invalid symbol 10, offset 4."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU D", "Invalid symbol 32, offset 2."},
      {"QQ-_", "Invalid symbol 45, offset 2."},
      // "=" only after two or three symbols of the last group.
      {"=", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      // Unused low bits of the last symbol must be zero.
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      // A lone symbol cannot make a byte.
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      // The closing padding left off or short.
      {"QQ", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJDRA", "Invalid padding"},
  };
  for (const auto& c : cases) {
    const auto decoded = base64::decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.message) << c.text;
  }
}

}  // namespace
