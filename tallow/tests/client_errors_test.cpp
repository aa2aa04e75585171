/*
 * Checks the text, debug form and cause chain of ClientError and ApiError, and how they show
 * through platform context wrappers. chain_of runs a callable and returns platform::error_chain of
 * what it throws, outermost message first, or an empty list when nothing is thrown.
 */
#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tallow/errors.hpp"

namespace VORN_UNITY_ID {

using tallow::ApiError;
using tallow::ClientError;

std::vector<std::string> chain_of(auto&& raise_it) {
  try {
    raise_it();
  } catch (const std::exception& e) {
    return platform::error_chain(e);
  }
  return {};
}

TEST(ClientErrors, Texts) {
  // A known status gets its reason phrase, while 599 has none, so only the number appears.
  EXPECT_STREQ(ClientError::status(404, "http://y/api/x?fields=id", "{}").what(),
               "HTTP 404 Not Found from http://y/api/x?fields=id: {}");
  EXPECT_STREQ(ClientError::status(599, "u", "").what(), "HTTP 599 from u: ");
  EXPECT_STREQ(ClientError::decode("u", "bad json").what(), "decode response from u: bad json");
  EXPECT_STREQ(ClientError::transport("u", "refused").what(), "transport error to u: refused");
  EXPECT_STREQ(ApiError::board_not_found("Team").what(), "board 'Team' not found");
  EXPECT_STREQ(ApiError::sprint_not_found("Sprint 7", "Team").what(), "sprint 'Sprint 7' not found on board 'Team'");
  EXPECT_STREQ(ApiError::invalid("").what(), "");
  EXPECT_EQ(ClientError::status(404, "u", "b").debug(), R"(Status { status: 404, url: "u", body: "b" })");
  EXPECT_EQ(ApiError::sprint_not_found("s", "b").debug(), R"(SprintNotFound("s", "b"))");
}

TEST(ClientErrors, CausesAndTheTransparentApiWrapper) {
  using Chain = std::vector<std::string>;
  EXPECT_EQ(chain_of([] { tallow::raise(ClientError::status(500, "u", "x")); }),
            (Chain{"HTTP 500 Internal Server Error from u: x"}));
  // A transport error carries its reason as a second chain entry, while a status error has no
  // cause.
  EXPECT_EQ(chain_of([] { tallow::raise(ClientError::transport("u", "refused")); }),
            (Chain{"transport error to u: refused", "refused"}));
  // ApiError::client adds no entry of its own, so the chain shows only the wrapped ClientError.
  EXPECT_EQ(chain_of([] { tallow::raise(ApiError::client(ClientError::status(403, "u", ""))); }),
            (Chain{"HTTP 403 Forbidden from u: "}));
  auto wrapped = chain_of([] {
    platform::with_context("fetch issues page", [] {
      tallow::as_api_error([] { tallow::raise(ClientError::transport("u", "timed out")); });
    });
  });
  // as_api_error likewise adds nothing, and the context message comes first.
  EXPECT_EQ(wrapped, (Chain{"fetch issues page", "transport error to u: timed out", "timed out"}));
}

TEST(ClientErrors, TypedCatchAfterContext) {
  try {
    platform::with_context("list users", [] { tallow::raise(ClientError::status(400, "u", "b")); });
  } catch (const std::exception& e) {
    // find_in_chain reaches the ClientError beneath the context, so its status code can still be
    // read.
    auto* typed = platform::find_in_chain<ClientError>(e);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->status_code(), 400);
  }
}

}  // namespace
