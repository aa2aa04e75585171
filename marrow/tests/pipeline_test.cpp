// The pipeline around a tool body: which mode runs the body, and how the
// body's outcome, thrown failures included, becomes the call's result.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../src/pipeline.hpp"
#include "marrow/config.hpp"
#include "platform/error.hpp"

namespace {

using marrow::WriteMode;
using marrow::tools::ToolCall;
using marrow::tools::ToolResult;
using marrow::tools::issues::DeleteIssueArgs;

struct Fixture : ::testing::Test {
  std::shared_ptr<marrow::MarrowServer> server =
      marrow::MarrowServer::create(marrow::config::Config::create("http://127.0.0.1:9", "t"));
  platform::mcp::RequestContext context{platform::mcp::RequestId{std::int64_t{7}}, "tools/call", nullptr, {}, {},
                                        nullptr};
  int runs = 0;

  template <class Body>
  ToolResult call(WriteMode mode, bool dry_run, Body body) {
    DeleteIssueArgs args{"A-1", dry_run};
    return marrow::dispatch(*server, "delete_issue", mode, std::move(args), context,
                            [&](const ToolCall& tool_call, DeleteIssueArgs a) {
                              ++runs;
                              EXPECT_TRUE(tool_call.client);
                              EXPECT_EQ(tool_call.source, marrow::tools::SourceKind::Single);
                              return body(a);
                            });
  }
};

using Pipeline = Fixture;

TEST_F(Pipeline, TheModeDecidesWhetherADryRunReachesTheBody) {
  auto ok = [](const DeleteIssueArgs& a) -> ToolResult { return "ran dry_run=" + std::to_string(*a.dry_run); };
  struct Case {
    WriteMode mode;
    bool dry_run;
    int runs;
    bool ok;
  };
  for (auto c : {Case{WriteMode::ReadOnly, false, 1, true}, Case{WriteMode::ReadOnly, true, 0, false},
                 Case{WriteMode::Mutation, false, 1, true}, Case{WriteMode::Mutation, true, 0, true},
                 Case{WriteMode::PreviewableMutation, true, 1, true}}) {
    runs = 0;
    auto result = call(c.mode, c.dry_run, ok);
    EXPECT_EQ(runs, c.runs) << static_cast<int>(c.mode) << c.dry_run;
    EXPECT_EQ(result.has_value(), c.ok) << static_cast<int>(c.mode) << c.dry_run;
  }
  EXPECT_EQ(*call(WriteMode::PreviewableMutation, true, ok), "ran dry_run=1");
}

TEST_F(Pipeline, BodyFailuresComeBackAsTheirOwnErrors) {
  auto refused = call(WriteMode::Mutation, false, [](const DeleteIssueArgs&) -> ToolResult {
    return std::unexpected(marrow::error::invalid_params("provide either query or issue_ids, not both"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (marrow::ErrorObject{-32602, "provide either query or issue_ids, not both", {}}));

  // A thrown failure is an internal error with its own text, not its causes.
  auto thrown = call(WriteMode::ReadOnly, false, [](const DeleteIssueArgs&) -> ToolResult {
    platform::with_context("HTTP 404 from http://127.0.0.1:9/api/issues/A-1: {}", [] {
      throw std::runtime_error("cause");
    });
    return "unreachable";
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), (marrow::ErrorObject{-32603, "HTTP 404 from http://127.0.0.1:9/api/issues/A-1: {}", {}}));
}

}  // namespace
