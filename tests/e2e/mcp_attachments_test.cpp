// The attachment tools through `vorn mcp stdio`: listing, download as
// Base64, uploads from a path or from content (sent from memory), removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"
#include "process.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;
using vorn::testing::TempDir;

// Path of the A-1 attachment collection; listing is a GET to it and both upload kinds are a POST
// to it.
const std::string list_path = "/api/issues/A-1/attachments";
const std::string list_target =
    list_path + "?fields=id,name,url,size,mimeType,created,author(login,fullName)";

// One attachment record with fixed mimeType, created and author. The same shape is served by the
// fake and expected back from the tool, so equality shows the listing passes every key through
// unchanged.
Json attachment(std::string id, std::string name, std::string url, std::int64_t size) {
  return Json{{"id", id},     {"name", name},    {"url", url},
              {"size", size}, {"mimeType", "image/png"}, {"created", 1700000000000},
              {"author", {{"login", "dev1"}, {"fullName", "Dev One"}}}};
}

// Returns what follows the boundary prefix in Content-Type, or an empty string when the header is
// missing or not multipart; in that case form_of builds a body that cannot match, so the assertion
// fails.
std::string boundary_of(const vorn::testing::RecordedRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

// The exact multipart body expected for an upload: one part named "file" carrying the filename,
// CRLF separators, no per-part Content-Type, then the closing delimiter with its trailing "--".
std::string form_of(const std::string& boundary, const std::string& file_name, const std::string& data) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
}

TEST(McpAttachments, ListAndGet) {
  FakeYouTrack yt;
  // Attachment 1-1 has a signed query in its url and 1-2 has none; B-2 has no attachments at all.
  yt.on_list("GET", list_path,
             {attachment("1-1", "a.png", "/api/files/1-1?sign=s", 3), attachment("1-2", "b.png", "/api/files/1-2", 9)});
  yt.on_list("GET", "/api/issues/B-2/attachments", {});
  yt.on("GET", "/api/files/1-1", Response::text(std::string("\x89PN", 3), "image/png"));
  // 1-2 serves an HTML page with a success status, as a web UI would, to check that the download
  // inspects the Content-Type.
  yt.on("GET", "/api/files/1-2", Response::text("<!doctype html><p>sign in</p>", "text/html;charset=UTF-8"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto listed = mcp.call("list_issue_attachments", {{"issue_id", "A-1"}});
  ASSERT_TRUE(listed.ok()) << listed.message.dump();
  EXPECT_EQ(listed.text(), Json::array({attachment("1-1", "a.png", "/api/files/1-1?sign=s", 3),
                                        attachment("1-2", "b.png", "/api/files/1-2", 9)})
                               .dump(2));
  const auto empty = mcp.call("list_issue_attachments", {{"issue_id", "B-2"}});
  EXPECT_EQ(empty.text(), "[]");

  // Clears the listing requests above so that only the requests made by the download are counted.
  yt.clear_requests();
  // The download first lists the issue's attachments to find the record, then fetches the record's
  // url as given, so two requests are expected.
  const auto got = mcp.call("get_issue_attachment", {{"issue_id", "A-1"}, {"attachment_id", "1-1"}});
  ASSERT_TRUE(got.ok()) << got.message.dump();
  // The result keeps id, name, url, size and mimeType, drops created and author, and adds the
  // bytes as Base64; three bytes encode to four characters.
  EXPECT_EQ(got.text(), (Json{{"id", "1-1"},
                              {"name", "a.png"},
                              {"url", "/api/files/1-1?sign=s"},
                              {"size", 3},
                              {"mimeType", "image/png"},
                              {"content_base64", "iVBO"}})
                            .dump(2));
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The lookup reads the first page only: $top=100, $skip=0 appended after the field list.
  EXPECT_EQ(requests[0].target, list_target + "&$top=100&$skip=0");
  // The signed query string is kept verbatim on the download target.
  EXPECT_EQ(requests[1].target, "/api/files/1-1?sign=s");
  EXPECT_EQ(requests[1].header("Accept"), "*/*");

  const auto page = mcp.call("get_issue_attachment", {{"issue_id", "A-1"}, {"attachment_id", "1-2"}});
  // An HTML body is refused as a JSON-RPC internal error (-32603) rather than being encoded as
  // file bytes.
  EXPECT_EQ(page.error_code(), -32603);
  EXPECT_EQ(page.error_message(), "attachment download from " + yt.base_url() +
                                      "/api/files/1-2 returned an HTML page (Content-Type: text/html;charset=UTF-8) "
                                      "instead of file bytes; the YouTrack web UI was served rather than the file "
                                      "endpoint");
  const auto other = mcp.call("get_issue_attachment", {{"issue_id", "B-2"}, {"attachment_id", "1-1"}});
  // The id is absent from B-2's empty listing, so the call fails as invalid params (-32602) and no
  // download is attempted.
  EXPECT_EQ(other.error_code(), -32602);
  EXPECT_EQ(other.error_message(), "no attachment with id 1-1 on issue B-2");
}

TEST(McpAttachments, ContentIsSentFromMemoryUnderItsLastComponent) {
  FakeYouTrack yt;
  yt.on_json("POST", list_path, Json::array({attachment("1-5", "b.txt", "/api/files/1-5", 2)}));
  TempDir tmp;
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url(), .env = {{"TMPDIR", tmp.path()}}});

  // The filename carries a directory part; only its last component, b.txt, is used in the form.
  const auto added =
      mcp.call("add_issue_attachment", {{"issue_id", "A-1"}, {"content", "aGk="}, {"filename", "a/b.txt"}});
  ASSERT_TRUE(added.ok()) << added.message.dump();
  // The tool answers with the POST's JSON reply as YouTrack returned it.
  EXPECT_EQ(added.text(), Json::array({attachment("1-5", "b.txt", "/api/files/1-5", 2)}).dump(2));
  // Empty content is accepted and uploaded as an empty part, not refused.
  const auto empty = mcp.call("add_issue_attachment", {{"issue_id", "A-1"}, {"content", ""}, {"filename", "e.log"}});
  ASSERT_TRUE(empty.ok()) << empty.message.dump();

  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, list_target);
  // The Base64 content arrives decoded in the part, under the last component of the given
  // filename.
  EXPECT_EQ(requests[0].body, form_of(boundary_of(requests[0]), "b.txt", "hi"));
  EXPECT_EQ(requests[1].body, form_of(boundary_of(requests[1]), "e.log", ""));
  // Nothing staged on disk, not even for a moment's reuse.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  const auto dry = mcp.call("add_issue_attachment",
                            {{"issue_id", "A-1"}, {"file_path", "/x"}, {"content", "aGk="}, {"dry_run", true}});
  ASSERT_TRUE(dry.ok()) << dry.message.dump();
  EXPECT_EQ(dry.json()["args"], "issue_id=A-1 from_path=true from_content=true");
  // Base64 without its padding is rejected as invalid params, with the decoder's own reason,
  // before any request is sent.
  const auto broken = mcp.call("add_issue_attachment", {{"issue_id", "A-1"}, {"content", "aGk"}, {"filename", "a"}});
  EXPECT_EQ(broken.error_code(), -32602);
  EXPECT_EQ(broken.error_message(), "content is not valid base64: Invalid padding");
  EXPECT_EQ(yt.requests().size(), 2u);
}

TEST(McpAttachments, PathUploadsReadRegularFilesWithinTheLimit) {
  FakeYouTrack yt;
  yt.on_json("POST", list_path, Json::array({attachment("1-6", "shot.png", "/api/files/1-6", 4)}));
  TempDir dir;
  // A four-byte file that the path upload must send unchanged.
  std::ofstream(dir.file("shot.png"), std::ios::binary) << "PNG!";
  {
    // Creates an empty file, which truncate then extends to one byte over the 26214400-byte limit.
    std::ofstream big(dir.file("big.bin"), std::ios::binary);
  }
  // Sparse: its size is what counts, nothing of it is read.
  ASSERT_EQ(::truncate(dir.file("big.bin").c_str(), 26'214'401), 0);
  // A named pipe: it exists, but it is not a regular file.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // With file_path, the name comes from the path; the filename argument is ignored.
  const auto added = mcp.call("add_issue_attachment",
                              {{"issue_id", "A-1"}, {"file_path", dir.file("shot.png")}, {"filename", "ignored.txt"}});
  ASSERT_TRUE(added.ok()) << added.message.dump();
  ASSERT_EQ(yt.requests().size(), 1u);
  EXPECT_EQ(yt.requests()[0].body, form_of(boundary_of(yt.requests()[0]), "shot.png", "PNG!"));

  // The size limit and a missing file are caller errors (-32602); a directory and a pipe fail when
  // read, as internal errors (-32603).
  struct Case {
    std::string path;
    int code;
    std::string message;
  } cases[] = {
      {dir.file("big.bin"), -32602, dir.file("big.bin") + " is 26214401 bytes, which exceeds the 26214400-byte limit"},
      {dir.file("nope"), -32602, "cannot read " + dir.file("nope") + ": No such file or directory"},
      {dir.path(), -32603, "read " + dir.path() + ": Is a directory"},
      {dir.file("pipe"), -32603, "read " + dir.file("pipe") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    const auto refused = mcp.call("add_issue_attachment", {{"issue_id", "A-1"}, {"file_path", c.path}});
    EXPECT_EQ(refused.error_code(), c.code) << c.path;
    EXPECT_EQ(refused.error_message(), c.message);
  }
  EXPECT_EQ(yt.requests().size(), 1u);
}

TEST(McpAttachments, DeleteSendsOneRequest) {
  FakeYouTrack yt;
  // An issue id containing a space must arrive percent-encoded in the path segment.
  yt.on("DELETE", "/api/issues/A%201/attachments/1-2", Response::text(""));
  yt.on("DELETE", "/api/issues/A-1/attachments/9-9", Response::text("no such attachment", "text/plain", 404));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto deleted = mcp.call("delete_issue_attachment", {{"issue_id", "A 1"}, {"attachment_id", "1-2"}});
  ASSERT_TRUE(deleted.ok()) << deleted.message.dump();
  // The answer echoes the issue id as given, not in its encoded form.
  EXPECT_EQ(deleted.text(), (Json{{"ok", true}, {"issue_id", "A 1"}, {"attachment_id", "1-2"}}).dump(2));
  const auto missing = mcp.call("delete_issue_attachment", {{"issue_id", "A-1"}, {"attachment_id", "9-9"}});
  // A 404 becomes an internal error whose message carries the status, the full URL and the
  // response body.
  EXPECT_EQ(missing.error_code(), -32603);
  EXPECT_EQ(missing.error_message(),
            "HTTP 404 Not Found from " + yt.base_url() + "/api/issues/A-1/attachments/9-9: no such attachment");
  // Empty, "." and ".." would make an empty or dot path segment; both id arguments reject them
  // before any request is made.
  for (const std::string id : {"", ".", ".."}) {
    const auto refused = mcp.call("delete_issue_attachment", {{"issue_id", "A-1"}, {"attachment_id", id}});
    EXPECT_EQ(refused.error_code(), -32602);
    EXPECT_EQ(refused.error_message(), "`attachment_id` must not be empty, \".\" or \"..\"");
    const auto listed = mcp.call("get_issue_attachment", {{"issue_id", id}, {"attachment_id", "1-2"}});
    EXPECT_EQ(listed.error_message(), "`issue_id` must not be empty, \".\" or \"..\"");
  }
  // Only the two real deletes reached the fake.
  EXPECT_EQ(yt.requests().size(), 2u);
}

}  // namespace
