/*
 * Tests the TOTP helpers. step_at maps Unix seconds to 30-second steps and code_at_step gives the
 * six-digit code for a step. verify_code trims the submitted code, accepts it within one step
 * either side of now and only above the last step used, and returns the step it matched. Base32
 * encoding, random secrets and the otpauth enrolment link are checked against fixed strings.
 */
#include "gantry/totp.hpp"

#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

using namespace gantry::totp;
using gantry::Bytes;

// The 20-byte ASCII secret that the SHA-1 test vectors use.
const Bytes rfc_secret = [] {
  const std::string ascii = "12345678901234567890";
  return Bytes(ascii.begin(), ascii.end());
}();

TEST(Totp, Rfc6238Sha1Vectors) {
  const std::pair<std::int64_t, const char*> vectors[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (auto [time, code] : vectors) EXPECT_EQ(code_at_step(rfc_secret, step_at(time)), code) << time;
}

// Steps are floored rather than truncated toward zero: -1 falls in step -1, -30 is exactly step
// -1, and -31 goes to step -2.
TEST(Totp, StepsFloorTowardMinusInfinity) {
  EXPECT_EQ(step_at(0), 0);
  EXPECT_EQ(step_at(29), 0);
  EXPECT_EQ(step_at(30), 1);
  EXPECT_EQ(step_at(-1), -1);
  EXPECT_EQ(step_at(-30), -1);
  EXPECT_EQ(step_at(-31), -2);
}

TEST(Totp, VerifyWindowAndShape) {
  const std::int64_t now = 1'700'000'015;
  const std::int64_t current = step_at(now);
  const std::string code = code_at_step(rfc_secret, current);
  struct Case {
    std::string submitted;
    std::optional<std::int64_t> last;
    std::optional<std::int64_t> expected;
  };
  // Surrounding whitespace is trimmed, but inner whitespace, a wrong length, a letter or
  // full-width digits fail. Two steps back is outside the window.
  const Case cases[] = {
      {code, std::nullopt, current},
      {code_at_step(rfc_secret, current - 1), std::nullopt, current - 1},
      {code_at_step(rfc_secret, current + 1), std::nullopt, current + 1},
      {code_at_step(rfc_secret, current - 2), std::nullopt, std::nullopt},
      {" \t" + code + "\r\n", std::nullopt, current},
      {code.substr(0, 3) + " " + code.substr(3), std::nullopt, std::nullopt},
      {code.substr(1), std::nullopt, std::nullopt},
      {code + "0", std::nullopt, std::nullopt},
      {code.substr(0, 5) + "a", std::nullopt, std::nullopt},
      {"\uff11\uff12\uff13\uff14\uff15\uff16", std::nullopt, std::nullopt},  // full-width digits
      // Replay: a code is usable only for a step above the last one used.
      {code, current, std::nullopt},
      {code_at_step(rfc_secret, current + 1), current, current + 1},
      {code_at_step(rfc_secret, current + 1), current + 1, std::nullopt},
      {code, current - 1, current},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_code(rfc_secret, c.submitted, now, c.last), c.expected) << c.submitted;
}

TEST(Totp, LeadingZerosAreKept) {
  // Step 41152263 of the RFC secret gives the value 005924 (RFC vector 1234567890).
  const std::int64_t now = 1234567890;
  EXPECT_EQ(verify_code(rfc_secret, "005924", now, std::nullopt), step_at(now));
  // Codes are compared as six-character strings, so the value without its leading zeros is
  // refused.
  EXPECT_EQ(verify_code(rfc_secret, "5924", now, std::nullopt), std::nullopt);
}

TEST(Totp, SecretsAndBase32) {
  EXPECT_EQ(base32_secret(Bytes(20, 0)), std::string(32, 'A'));
  const std::string ascii = "foobar";
  EXPECT_EQ(base32_secret(Bytes(ascii.begin(), ascii.end())), "MZXW6YTBOI");  // RFC 4648 without fill
  // Each call draws a fresh random secret; 20 bytes is 160 bits, which gives exactly 32 Base32
  // characters.
  const Bytes a = generate_secret(), b = generate_secret();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  EXPECT_EQ(base32_secret(a).size(), 32u);
}

TEST(Totp, EnrolmentLinkAndEncoder) {
  // Unreserved characters are kept, and every other byte, including each byte of a UTF-8 sequence,
  // becomes %XX in upper-case hex.
  EXPECT_EQ(urlencode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(urlencode("a b:c@d+\u00e9"), "a%20b%3Ac%40d%2B%C3%A9");
  // The label is issuer and account joined by an encoded colon. It is followed by the secret,
  // issuer, algorithm, digits and period parameters.
  EXPECT_EQ(otpauth_uri("gantry", "ann", Bytes(20, 0)),
            "otpauth://totp/gantry%3Aann?secret=" + std::string(32, 'A') +
                "&issuer=gantry&algorithm=SHA1&digits=6&period=30");
}

}  // namespace
