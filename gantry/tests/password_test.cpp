/*
 * Tests password hashing and checking. New hashes are Argon2id PHC strings with a fresh salt each
 * time, and verification reads the parameters recorded in the stored string. A malformed stored
 * string fails with one logged ERROR, and the minimum length counts characters rather than bytes.
 */
#include "gantry/passwords.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace VORN_UNITY_ID {

using namespace gantry::password;

TEST(Passwords, HashesAreFreshPhcStringsThatVerify) {
  const std::string a = hash_password("correct horse battery");
  const std::string b = hash_password("correct horse battery");
  // The random salt makes two hashes of one password differ, yet each verifies.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << a;
  // A 31-character prefix, a 22-character salt, one '$' and a 43-character digest give 97.
  EXPECT_EQ(a.size(), 97u);
  EXPECT_TRUE(verify_password("correct horse battery", a));
  EXPECT_TRUE(verify_password("correct horse battery", b));
  // A wrong password is a plain false rather than an error, so nothing is logged.
  gantry::testing::LogCapture log;
  EXPECT_FALSE(verify_password("correct horse batterY", a));
  EXPECT_FALSE(verify_password(" correct horse battery", a));  // spaces count
  EXPECT_TRUE(log.events().empty());
}

TEST(Passwords, OtherArgon2ParametersStillVerify) {
  // Made with m=8192, t=1, p=1 for "hunter2hunter2": the recorded parameters are used.
  const std::string stored =
      "$argon2id$v=19$m=8192,t=1,p=1$IYDwKLKsASwNbGwsaQsCyA$HfAN5hCN/CpsCeAasK+HueRaNHpzbolFKINlAjVr77c";
  EXPECT_TRUE(verify_password("hunter2hunter2", stored));
  EXPECT_FALSE(verify_password("hunter2hunter3", stored));
}

TEST(Passwords, MalformedStoredHashesAreRefusedAndLogged) {
  const std::string hash = hash_password("twelve chars");
  for (const std::string& stored : {std::string(""), std::string("plain text"), std::string("$"),
                                   std::string("$argon2id$v=x$m=1$salt$hash"), hash.substr(0, 60) + "!"}) {
    gantry::testing::LogCapture log;
    EXPECT_FALSE(verify_password("twelve chars", stored)) << stored;
    auto events = log.named("stored password hash is not a valid PHC string");
    ASSERT_EQ(events.size(), 1u) << stored;
    EXPECT_EQ(events[0]["level"], "ERROR");
    EXPECT_EQ(events[0]["target"], "gantry::password");
    EXPECT_TRUE(events[0]["fields"].contains("error"));
  }
}

TEST(Passwords, LengthCountsCharactersNotBytes) {
  EXPECT_EQ(MIN_PASSWORD_LENGTH, 12u);
  EXPECT_TRUE(long_enough("abcdefghijkl"));
  EXPECT_FALSE(long_enough("abcdefghijk"));
  // Eleven é make 22 bytes but 11 characters, under the 12 required.
  EXPECT_FALSE(long_enough("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"));  // 22 bytes
  EXPECT_TRUE(long_enough("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"));
  EXPECT_TRUE(long_enough("   spaces   "));
}

}  // namespace
