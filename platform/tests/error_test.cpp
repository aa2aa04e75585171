/*
 * Checks that with_context nests messages outermost first, passes a wrapped step's value through
 * and reads a non-standard throw as "unknown error", that find_in_chain reaches a typed exception
 * behind contexts, and how error_report lays out causes.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

// The extra field is reachable only through the TypedError pointer that find_in_chain returns.
struct TypedError : std::runtime_error {
  using std::runtime_error::runtime_error;
  int code = 7;
};

// Returns the chain taken inside the catch, where the exception is current; empty when fn does not
// throw.
std::vector<std::string> chain_of(auto&& fn) {
  try {
    fn();
  } catch (...) {
    return platform::current_error_chain();
  }
  return {};
}

TEST(ErrorChain, NestsContextOutermostFirst) {
  auto chain = chain_of([] {
    platform::with_context("load instance 'work'", [] {
      platform::with_context("read config file", [] { throw std::runtime_error("permission denied"); });
    });
  });
  EXPECT_EQ(chain, (std::vector<std::string>{"load instance 'work'", "read config file", "permission denied"}));
}

TEST(ErrorChain, ReturnsTheValueOfTheWrappedStep) {
  int got = platform::with_context("compute", [] { return 42; });
  EXPECT_EQ(got, 42);
}

TEST(ErrorChain, NonStandardThrowReadsUnknown) {
  auto chain = chain_of([] { platform::with_context("step", [] { throw 5; }); });
  EXPECT_EQ(chain, (std::vector<std::string>{"step", "unknown error"}));
  // Without any context the chain is that one entry.
  EXPECT_EQ(chain_of([] { throw 5; }), std::vector<std::string>{"unknown error"});
}

TEST(ErrorChain, TypedErrorIsFoundBehindContext) {
  try {
    platform::with_context("outer", [] { platform::with_context("inner", [] { throw TypedError("typed"); }); });
    FAIL();
  } catch (const std::exception& e) {
    auto* typed = platform::find_in_chain<TypedError>(e);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->code, 7);
    EXPECT_STREQ(typed->what(), "typed");
    // A type absent from the chain gives a null pointer.
    EXPECT_EQ(platform::find_in_chain<std::logic_error>(e), nullptr);
  }
}

TEST(ErrorReport, Layouts) {
  struct Case {
    std::vector<std::string> chain;
    std::string report;
  };
  // One cause is indented four blanks and unnumbered; two or more are numbered from 0, and further
  // lines of a cause line up under its text.
  const Case cases[] = {
      {{"boom"}, "Error: boom\n"},
      {{"fetch issues page", "HTTP 404 Not Found from http://x/api: nope"},
       "Error: fetch issues page\n\nCaused by:\n    HTTP 404 Not Found from http://x/api: nope\n"},
      {{"a", "b", "c"}, "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
      {{"a", "line one\nline two"}, "Error: a\n\nCaused by:\n    line one\n    line two\n"},
      {{"a", "b", "x\ny"}, "Error: a\n\nCaused by:\n    0: b\n    1: x\n       y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::error_report(c.chain), c.report);
}

TEST(ErrorReport, CauseIndexIsRightAlignedInFiveColumns) {
  std::vector<std::string> chain{"top"};
  for (int i = 0; i < 12; ++i) chain.push_back("c" + std::to_string(i));
  auto report = platform::error_report(chain);
  // Indexes are right-aligned in five columns before the colon, so 9 and 10 end in the same place.
  EXPECT_NE(report.find("\n    9: c9\n   10: c10\n   11: c11\n"), std::string::npos) << report;
}

}  // namespace
