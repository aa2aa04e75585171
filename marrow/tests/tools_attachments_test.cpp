// The upload tool's own checks, its body run straight from the tool table:
// which source it takes, in which order it refuses, and that a web caller
// cannot name a server file.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "../src/tools/base64.hpp"
#include "fake_youtrack.hpp"
#include "../src/tools/catalogue.hpp"
#include "process.hpp"
#include "tallow/client.hpp"

namespace VORN_UNITY_ID {

using marrow::tools::SourceKind;
using marrow::tools::ToolCall;
using marrow::tools::ToolResult;
using vorn::testing::FakeYouTrack;
using vorn::testing::Json;

// Each call gets a fresh client aimed at the fake server. The SourceKind decides which argument
// forms the tool accepts: PerAccount is the web caller refused a file path below, and Single is
// the caller allowed one.
ToolCall call_on(const FakeYouTrack& yt, SourceKind source) {
  return ToolCall{std::make_shared<const tallow::Client>(yt.base_url(), "t"), source};
}

using O = std::optional<std::string>;

// The arguments with only the members that are set.
struct AddAttachmentArgs {
  std::string issue_id;
  O file_path, content, filename;
};

// Only the members that are set are put into the JSON, so an unset one is absent rather than null.
// The arguments go through the catalogue entry's prepare before its body runs, so both the
// argument checks and the upload run as they would for a real call. A prepare failure is returned
// as the tool's error.
ToolResult add_issue_attachment(const ToolCall& call, const AddAttachmentArgs& args) {
  Json arguments{{"issue_id", args.issue_id}};
  if (args.file_path) arguments["file_path"] = *args.file_path;
  if (args.content) arguments["content"] = *args.content;
  if (args.filename) arguments["filename"] = *args.filename;
  auto prepared = marrow::tools::Catalogue::get().find("add_issue_attachment")->prepare(std::move(arguments));
  if (!prepared) return std::unexpected(prepared.error());
  return prepared->body(call);
}

// Answers the upload POST for issue A-1 with one attachment record. The tests count the requests
// the fake server saw to show that a refused call never reached it.
void serve_uploads(FakeYouTrack& yt) {
  yt.on_json("POST", "/api/issues/A-1/attachments",
             Json::array({Json{{"id", "1-1"}, {"name", "n"}, {"url", "/u"}, {"size", 1}}}));
}

TEST(AddAttachmentTool, AWebCallerCannotNameAServerFile) {
  FakeYouTrack yt;
  serve_uploads(yt);
  vorn::testing::TempDir dir;
  std::ofstream(dir.file("secret.txt")) << "server-only";

  const auto refused = add_issue_attachment(
      call_on(yt, SourceKind::PerAccount), AddAttachmentArgs{"A-1", dir.file("secret.txt"), {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -32602);
  EXPECT_EQ(refused.error().message,
            "file_path is not available through the web service; send the file as base64 `content` with a "
            "`filename`");
  // The refusal happens before any request, so the file's contents never leave the machine.
  EXPECT_TRUE(yt.requests().empty());

  // Content is the web caller's way; a local caller may still use a path.
  const auto from_content = add_issue_attachment(
      call_on(yt, SourceKind::PerAccount), AddAttachmentArgs{"A-1", {}, "aGk=", "hi.txt"});
  ASSERT_TRUE(from_content) << from_content.error().message;
  const auto from_path = add_issue_attachment(
      call_on(yt, SourceKind::Single), AddAttachmentArgs{"A-1", dir.file("secret.txt"), {}, {}});
  ASSERT_TRUE(from_path) << from_path.error().message;
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  // In the multipart body, the part header ends with a blank line followed by the decoded bytes,
  // not the base64 text that was passed in.
  EXPECT_NE(requests[0].body.find("filename=\"hi.txt\"\r\n\r\nhi\r\n"), std::string::npos) << requests[0].body;
  // The path form sends the file's own contents, under the file's base name.
  EXPECT_NE(requests[1].body.find("filename=\"secret.txt\"\r\n\r\nserver-only\r\n"), std::string::npos);
}

TEST(AddAttachmentTool, ArgumentChecksInOrder) {
  FakeYouTrack yt;
  serve_uploads(yt);
  struct Case {
    O file_path, content, filename;
    std::string message;
  } cases[] = {
      {"/x", "aGk=", O{}, "provide either file_path or content, not both"},
      {O{}, O{}, "a.txt", "provide a file_path or base64 content to upload"},
      {O{}, "aGk=", O{}, "filename is required when uploading base64 content"},
      {O{}, "not base64", "", "filename is not a valid file name"},
      {O{}, "aGk=", "dir/..", "filename is not a valid file name"},
      {O{}, "aGk", "a.txt", "content is not valid base64: Invalid padding"},
      {O{}, "aG\nk=", "a.txt", "content is not valid base64: Invalid symbol 10, offset 2."},
  };
  for (const auto& c : cases) {
    // Both source kinds get the same messages, so the web-only file path rule adds a check and
    // does not reorder these.
    for (auto source : {SourceKind::Single, SourceKind::PerAccount}) {
      const auto result = add_issue_attachment(
          call_on(yt, source), AddAttachmentArgs{"A-1", c.file_path, c.content, c.filename});
      ASSERT_FALSE(result) << c.message;
      EXPECT_EQ(result.error().code, -32602);
      EXPECT_EQ(result.error().message, c.message);
    }
  }
  // No case reached the server, not even after a content check failed.
  EXPECT_TRUE(yt.requests().empty());
}

TEST(AddAttachmentTool, DecodedContentUpToTheLimitIsSent) {
  FakeYouTrack yt;
  serve_uploads(yt);
  // 26'214'400 is 25 × 1,048,576 bytes. The limit applies to the decoded size: the base64 text for
  // limit bytes is about a third longer and still passes.
  constexpr std::size_t limit = 26'214'400;
  const auto upload = [&](std::size_t size) {
    return add_issue_attachment(
        call_on(yt, SourceKind::Single),
        AddAttachmentArgs{"A-1", {}, marrow::tools::base64::encode(std::string(size, 'x')), "big.bin"});
  };
  const auto over = upload(limit + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, -32602);
  EXPECT_EQ(over.error().message, "attachment is 26214401 bytes, which exceeds the 26214400-byte limit");
  EXPECT_TRUE(yt.requests().empty());

  const auto at = upload(limit);
  ASSERT_TRUE(at) << at.error().message;
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body is larger than the limit because it holds the whole payload plus the multipart
  // framing.
  EXPECT_GT(requests[0].body.size(), limit);
}

}  // namespace
