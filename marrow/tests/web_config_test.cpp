/*
 * Checks how the web service's settings are resolved: built-in defaults, then MARROW_* environment
 * variables, then explicit overrides, each later source replacing the earlier one. It also checks
 * that a public base URL is required and must parse, and that the answer budget accepts only whole
 * MiB counts within a range. The fixture clears every variable the loader reads before and after
 * each test, so a value set by one test never reaches another.
 */
#include "marrow/web/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace VORN_UNITY_ID {

using marrow::web::HttpOverrides;
using marrow::web::load_http_config;

class HttpSettings : public ::testing::Test {
 protected:
  // Clearing in both SetUp and TearDown keeps a variable left in the process environment from
  // changing these defaults, and keeps these tests from changing later ones.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* v : {"MARROW_BIND_ADDR", "MARROW_DATABASE_URL", "MARROW_PUBLIC_BASE_URL", "MARROW_ADMIN_EMAIL",
                          "MARROW_MCP_ANSWER_BUDGET_MIB"})
      ::unsetenv(v);
  }
  // Returns "ok" when loading succeeds, otherwise the message. " / cause" is appended when the
  // exception wraps a nested one, so the expectations also show that a parse failure carries its
  // cause.
  static std::string error_of(const HttpOverrides& o) {
    try {
      load_http_config(o);
    } catch (const std::exception& e) {
      std::string out = e.what();
      try {
        std::rethrow_if_nested(e);
      } catch (const std::exception& inner) {
        out += " / cause";
      }
      return out;
    }
    return "ok";
  }
};

TEST_F(HttpSettings, DefaultsEnvironmentAndOptionsInThatOrder) {
  ::setenv("MARROW_PUBLIC_BASE_URL", "https://mcp.example.com/", 1);
  auto c = load_http_config({});
  EXPECT_EQ(c.bind_addr, "0.0.0.0:8080");
  EXPECT_EQ(c.database_url, "sqlite://marrow.db");
  // The trailing slash of the configured URL is dropped from the stored base URL.
  EXPECT_EQ(c.public_base_url, "https://mcp.example.com");
  EXPECT_FALSE(c.admin_email);

  ::setenv("MARROW_BIND_ADDR", "", 1);  // empty is taken literally
  ::setenv("MARROW_DATABASE_URL", "sqlite::memory:", 1);
  ::setenv("MARROW_ADMIN_EMAIL", "  Ada@Example.COM ", 1);
  c = load_http_config({});
  EXPECT_EQ(c.bind_addr, "");
  EXPECT_EQ(c.database_url, "sqlite::memory:");
  EXPECT_EQ(c.admin_email, "ada@example.com");

  // The fields are, in order: bind address, public base URL, database URL. Each one overrides the
  // environment value set above.
  c = load_http_config({"127.0.0.1:9", "http://localhost:9", "sqlite://x.db"});
  EXPECT_EQ(c.bind_addr, "127.0.0.1:9");
  EXPECT_EQ(c.public_base_url, "http://localhost:9");
  EXPECT_EQ(c.database_url, "sqlite://x.db");

  ::setenv("MARROW_ADMIN_EMAIL", "   ", 1);
  EXPECT_FALSE(load_http_config({}).admin_email);
}

TEST_F(HttpSettings, TheBaseUrlIsRequiredAndMustParse) {
  EXPECT_EQ(error_of({}), "public base URL is required (pass --public-base-url or set MARROW_PUBLIC_BASE_URL)");
  EXPECT_EQ(error_of({std::nullopt, "not a url", std::nullopt}), "public base URL is not a valid URL: not a url / cause");
  ::setenv("MARROW_PUBLIC_BASE_URL", "", 1);
  EXPECT_EQ(error_of({}), "public base URL is not a valid URL:  / cause");
}

TEST_F(HttpSettings, TheAnswerBudgetIsAWholeNumberOfMib) {
  EXPECT_EQ(marrow::web::load_answer_budget(), std::size_t{256} << 20);
  ::setenv("MARROW_MCP_ANSWER_BUDGET_MIB", "8", 1);
  EXPECT_EQ(marrow::web::load_answer_budget(), std::size_t{8} << 20);
  // Each value fails a different rule: empty, zero, signed, fractional, a unit suffix, a leading
  // blank, and 99999999, which is above the 1048576 upper bound.
  for (const char* bad : {"", "0", "-1", "1.5", "64MiB", " 64", "99999999"}) {
    ::setenv("MARROW_MCP_ANSWER_BUDGET_MIB", bad, 1);
    std::string error = "ok";
    try {
      marrow::web::load_answer_budget();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, std::string("MARROW_MCP_ANSWER_BUDGET_MIB must be a whole number of MiB from 1 to 1048576, not \"") +
                         bad + "\"");
  }
}

}  // namespace
