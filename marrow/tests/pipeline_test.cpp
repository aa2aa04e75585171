// The pipeline around a tool body: which mode runs the body, the path ids it
// refuses first, and how the body's outcome, thrown failures included,
// becomes the call's result.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../src/pipeline.hpp"
#include "marrow/config.hpp"
#include "marrow/error.hpp"
#include "platform/error.hpp"
#include "tallow/errors.hpp"

namespace VORN_UNITY_ID {

using marrow::WriteMode;
using marrow::tools::Definition;
using marrow::tools::PreparedCall;
using marrow::tools::ToolCall;
using marrow::tools::ToolResult;

// Each test builds a server and feeds hand-made PreparedCalls straight into marrow::dispatch,
// skipping argument decoding.
struct Fixture : ::testing::Test {
  // The bodies below are lambdas, so the server's client is only checked to exist, never used.
  std::shared_ptr<marrow::MarrowServer> server =
      marrow::MarrowServer::create(marrow::config::Config::create("http://127.0.0.1:9", "t"));
  platform::mcp::RequestContext context{platform::mcp::RequestId{std::int64_t{7}}, "tools/call", nullptr, {}, {},
                                        nullptr};
  // Counts how many times the body actually ran. Each case resets it.
  int runs = 0;

  template <class Body>
  ToolResult call(Definition tool, bool dry_run, Body body, std::string issue_id = "A-1") {
    // Members in order: the summary, the dry-run flag, the path ids the pipeline vets (only
    // issue_id here), and a body filled in next.
    PreparedCall prepared{"issue_id=" + issue_id, dry_run, {{"issue_id", issue_id}}, nullptr};
    // The lambda reads dry_run from its own capture, not from the ToolCall. It checks that the
    // dispatcher supplies a client and reports the Single source.
    prepared.body = [this, body, dry_run](const ToolCall& tool_call) {
      ++runs;
      EXPECT_TRUE(tool_call.client);
      EXPECT_EQ(tool_call.source, marrow::tools::SourceKind::Single);
      return body(dry_run);
    };
    return marrow::dispatch(*server, tool, std::move(prepared), context);
  }
  template <class Body>
  ToolResult call(WriteMode mode, bool dry_run, Body body) {
    // The mode-only overload reuses the name delete_issue, so only the WriteMode differs between
    // cases.
    return call(Definition{"delete_issue", mode, {}}, dry_run, body);
  }
};

using Pipeline = Fixture;

TEST_F(Pipeline, TheModeDecidesWhetherADryRunReachesTheBody) {
  auto ok = [](bool dry_run) -> ToolResult { return "ran dry_run=" + std::to_string(dry_run); };
  struct Case {
    WriteMode mode;
    bool dry_run;
    int runs;
    bool ok;
  };
  // ReadOnly with a dry run is refused before the body. A plain Mutation with a dry run succeeds
  // without running the body, because the pipeline answers the preview itself. A
  // PreviewableMutation dry run runs the body.
  for (auto c : {Case{WriteMode::ReadOnly, false, 1, true}, Case{WriteMode::ReadOnly, true, 0, false},
                 Case{WriteMode::Mutation, false, 1, true}, Case{WriteMode::Mutation, true, 0, true},
                 Case{WriteMode::PreviewableMutation, true, 1, true}}) {
    runs = 0;
    auto result = call(c.mode, c.dry_run, ok);
    EXPECT_EQ(runs, c.runs) << static_cast<int>(c.mode) << c.dry_run;
    EXPECT_EQ(result.has_value(), c.ok) << static_cast<int>(c.mode) << c.dry_run;
  }
  // The body sees dry_run true, and std::to_string(true) prints "1".
  EXPECT_EQ(*call(WriteMode::PreviewableMutation, true, ok), "ran dry_run=1");
}

TEST_F(Pipeline, APathIdThatNamesNoResourceStopsTheCallBeforeTheBody) {
  auto ok = [](bool) -> ToolResult { return "ran"; };
  // Only these three exact values are refused. The loop below shows near misses pass.
  for (std::string bad : {"", ".", ".."}) {
    runs = 0;
    auto refused = call(Definition{"delete_issue", WriteMode::Mutation, {}}, false, ok, bad);
    ASSERT_FALSE(refused) << bad;
    // Code -32602 is the JSON-RPC invalid-params code. The message names the key taken from the
    // path-id map.
    EXPECT_EQ(refused.error(), (marrow::ErrorObject{-32602, "`issue_id` must not be empty, \".\" or \"..\"", {}}));
    EXPECT_EQ(runs, 0);
    // A dry run of a mutation previews before the ids are looked at.
    auto previewed = call(Definition{"delete_issue", WriteMode::Mutation, {}}, true, ok, bad);
    EXPECT_TRUE(previewed) << bad;
  }
  // "...", a lone space and an id containing a slash all count as valid, because the check is
  // exact equality, not trimming or character screening.
  for (std::string fine : {"...", " ", "A-1", "a/b"}) {
    runs = 0;
    EXPECT_TRUE(call(Definition{"delete_issue", WriteMode::Mutation, {}}, false, ok, fine)) << fine;
    EXPECT_EQ(runs, 1) << fine;
  }
}

TEST_F(Pipeline, BodyFailuresComeBackAsTheirOwnErrors) {
  // An error the body returns passes through unchanged, code and text alike.
  auto refused = call(WriteMode::Mutation, false, [](bool) -> ToolResult {
    return std::unexpected(marrow::error::invalid_params("provide either query or issue_ids, not both"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (marrow::ErrorObject{-32602, "provide either query or issue_ids, not both", {}}));

  // A thrown failure is an internal error with its own text, not its causes.
  auto thrown = call(WriteMode::ReadOnly, false, [](bool) -> ToolResult {
    // The pipeline reports only the outermost context text, with code -32603. The inner "cause" is
    // dropped, and the "{}" stays literal because nothing formats it.
    platform::with_context("HTTP 404 from http://127.0.0.1:9/api/issues/A-1: {}", [] {
      throw std::runtime_error("cause");
    });
    return "unreachable";
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), (marrow::ErrorObject{-32603, "HTTP 404 from http://127.0.0.1:9/api/issues/A-1: {}", {}}));
}

TEST_F(Pipeline, AnInvalidRequestIsTheCallersMistakeOnlyWhereTheToolSaysSo) {
  // tallow::raise throws, so these bodies never return normally.
  auto invalid = [](bool) -> ToolResult { tallow::raise(tallow::ApiError::invalid("no 'x' link from A-1 to A-2")); };
  auto missing = [](bool) -> ToolResult { tallow::raise(tallow::ApiError::board_not_found("B")); };
  const Definition plain{"link_issues", WriteMode::Mutation, {}};
  // Designated initializers set the flag that makes an ApiError::invalid count as a caller error,
  // code -32602.
  const Definition opted{.name = "remove_issue_link", .mode = WriteMode::Mutation, .invalid_is_caller_error = true};

  EXPECT_EQ(call(plain, false, invalid).error(), (marrow::ErrorObject{-32603, "no 'x' link from A-1 to A-2", {}}));
  EXPECT_EQ(call(opted, false, invalid).error(), (marrow::ErrorObject{-32602, "no 'x' link from A-1 to A-2", {}}));
  // Other REST failures stay internal errors for every tool.
  EXPECT_EQ(call(opted, false, missing).error().code, -32603);
  // The flag changes only the code for invalid requests. Other failures keep the same message with
  // or without it.
  EXPECT_EQ(call(opted, false, missing).error().message, call(plain, false, missing).error().message);
}

// A stdio result is one message: past what a peer reads in one, the call
// fails with the web cap's text, whether the result is written as JSON or
// comes back built.
TEST_F(Pipeline, AStdioResultStopsAtTheMessageBound) {
  // 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB.
  constexpr std::size_t cap = 64u << 20;
  const std::string over = "the result of `get_issue` is at least " + std::to_string(cap + 1) + " bytes, more than the " +
                           std::to_string(cap) + " bytes a tool call may return here";
  const Definition tool{"get_issue", WriteMode::ReadOnly, {}};
  // A JSON string of cap characters serializes with two quote marks to cap+2 bytes, so it is over
  // the bound. The message can only say "at least" cap+1.
  auto written = call(tool, false, [](bool) { return marrow::tools::json(marrow::tools::Json(std::string(cap, 'x'))); });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, -32603);
  EXPECT_TRUE(written.error().message.starts_with(over)) << written.error().message;
  // A built string's size is known exactly, so the message gives cap+1 itself.
  auto built = call(tool, false, [](bool) -> ToolResult { return std::string(cap + 1, 'x'); });
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().message.starts_with("the result of `get_issue` is " + std::to_string(cap + 1)))
      << built.error().message;
  // Exactly cap bytes passes, so the bound is inclusive.
  EXPECT_TRUE(call(tool, false, [](bool) -> ToolResult { return std::string(cap, 'x'); }));
}

}  // namespace
