// Attachments: listing, the multipart upload as sent, what a local upload
// will read, downloads (HTML refused, the token kept to the base origin) and
// removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fake_youtrack.hpp"
#include "process.hpp"
#include "tallow/api/attachments.hpp"
#include "tallow/errors.hpp"
#include "thrown.hpp"

namespace VORN_UNITY_ID {

using tallow::api::PathStyle;
using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::TempDir;
using vorn::testing::thrown_text;

// The exact list and upload target, author subfields included.
constexpr std::string_view attachments_target =
    "/api/issues/A-1/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)";

// Every attachment carries the same size, type, time and author; only id, name and url vary.
Json attachment(std::string id, std::string name, std::string url) {
  return Json{{"id", id},         {"name", name},       {"url", url},
              {"size", 3},        {"mimeType", "text/plain"}, {"created", 1700000000000},
              {"author", {{"login", "dev1"}, {"fullName", "Dev One"}}}};
}

// Binary mode keeps bytes such as NUL and CRLF exactly as written.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The multipart body YouTrack receives, with the boundary from the header.
std::string expected_form(const vorn::testing::RecordedRequest& request, const std::string& disposition_name,
                          const std::string& data) {
  // The boundary is read back from the request's Content-Type, so the check holds whatever
  // boundary the client picks. The body must be exactly one file part with no part-level
  // Content-Type.
  const auto type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + disposition_name +
         "\"\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
}

TEST(Attachments, ListReadsEveryPage) {
  FakeYouTrack yt;
  std::vector<Json> items;
  // With 101 items the first page is full, so a second request with skip 100 fetches the last one.
  for (int i = 0; i < 101; ++i) items.push_back(attachment("1-" + std::to_string(i), "f.txt", "/f"));
  yt.on_list("GET", "/api/issues/A-1/attachments", items);
  tallow::Client client(yt.base_url(), "t");
  const auto listed = tallow::api::list_attachments(client, "A-1");
  ASSERT_EQ(listed.size(), 101u);
  EXPECT_EQ(listed[100].id, "1-100");
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, std::string(attachments_target) + "&$top=100&$skip=100");
}

TEST(Attachments, UploadSendsOnePartNamedAfterTheFile) {
  FakeYouTrack yt;
  yt.on_json("POST", "/api/issues/A-1/attachments", Json::array({attachment("1-9", "x", "/x")}));
  tallow::Client client(yt.base_url(), "t");
  TempDir dir;
  // The content holds a NUL and a CRLF, to show that the body is sent byte for byte.
  write_file(dir.file("notes.txt"), std::string("a\0b\r\n", 5));

  // The part's filename is the file's base name, not the full temporary path.
  const auto created = tallow::api::upload_attachment(client, "A-1", dir.file("notes.txt"));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].id, "1-9");
  // Quotes and line breaks cannot end the parameter or the header line.
  tallow::api::upload_attachment_bytes(client, "A-1", "say \"hi\"\r\nX: y\\z.txt", "");

  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, attachments_target);
  // The upload asks for JSON back, and the reply array becomes the list of created attachments.
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].body, expected_form(requests[0], "notes.txt", std::string("a\0b\r\n", 5)));
  // The quote, CR and LF in the name are percent-encoded, while the backslash stays as is.
  EXPECT_EQ(requests[1].body, expected_form(requests[1], "say %22hi%22%0D%0AX: y\\z.txt", ""));
}

TEST(Attachments, FileNameRule) {
  // Each case gives the name expected under each path style, or nullopt where the path names no
  // file.
  struct Case {
    std::string path;
    std::optional<std::string> posix, windows;
  } cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"a/b.txt", "b.txt", "b.txt"},
      {"a/b.txt/", "b.txt", "b.txt"},
      {"a/./b.txt/.", "b.txt", "b.txt"},
      {"a\\b.txt", "a\\b.txt", "b.txt"},
      {"C:\\Users\\me\\shot.png", "C:\\Users\\me\\shot.png", "shot.png"},
      {"C:shot.png", "C:shot.png", "shot.png"},
      {"\\\\server\\share\\f.log", "\\\\server\\share\\f.log", "f.log"},
      {"../up.txt", "up.txt", "up.txt"},
      {"", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"//", std::nullopt, std::nullopt},
      {"a/..", std::nullopt, std::nullopt},
      {"..", std::nullopt, std::nullopt},
      {"a\\..", "a\\..", std::nullopt},
      {"C:", "C:", std::nullopt},
      {"C:\\", "C:\\", std::nullopt},
      {"\\\\server\\share", "\\\\server\\share", std::nullopt},
  };
  for (const auto& c : cases) {
    // Posix splits only on '/', so backslashes and drive letters stay in the name. Trailing
    // slashes and '.' components are dropped, and a final ".." or a bare root names nothing.
    EXPECT_EQ(tallow::api::file_name_of(c.path, PathStyle::Posix), c.posix) << c.path;
    // Windows also splits on backslashes and strips a drive prefix like "C:", so drive and share
    // roots name nothing.
    EXPECT_EQ(tallow::api::file_name_of(c.path, PathStyle::Windows), c.windows) << c.path;
  }
}

TEST(Attachments, OnlyRegularFilesAreReadAndNeverPastTheLimit) {
  TempDir dir;
  write_file(dir.file("ten"), "0123456789");
  // The fixtures are a regular file, a FIFO, a directory, and symlinks to the file and to the
  // directory.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ::mkdir(dir.file("sub").c_str(), 0700);
  ASSERT_EQ(::symlink(dir.file("ten").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("sub").c_str(), dir.file("dirlink").c_str()), 0);

  EXPECT_EQ(tallow::api::read_regular_file(dir.file("ten")), "0123456789");
  // A limit equal to the file size is allowed; only a larger file fails, as the 9-byte case below
  // shows.
  EXPECT_EQ(tallow::api::read_regular_file(dir.file("ten"), 10), "0123456789");
  // A symlink to a regular file is followed and read.
  EXPECT_EQ(tallow::api::read_regular_file(dir.file("link"), 10), "0123456789");
  struct Case {
    std::string path;
    std::optional<std::uint64_t> limit;
    std::string reason;
  } cases[] = {
      {dir.file("missing"), std::nullopt, "No such file or directory"},
      {dir.file("sub"), std::nullopt, "Is a directory"},
      {dir.file("dirlink"), std::nullopt, "Is a directory"},
      // Opening a FIFO for reading would wait for a writer; it is never opened.
      {dir.file("fifo"), std::nullopt, "not a regular file"},
      {"/dev/zero", std::nullopt, "not a regular file"},
      {dir.file("ten"), 9, "larger than the 9-byte limit"},
  };
  // Each failure message is "read", then the path, then the reason.
  for (const auto& c : cases) {
    EXPECT_EQ(thrown_text([&] { tallow::api::read_regular_file(c.path, c.limit); }),
              "read " + c.path + ": " + c.reason);
  }
}

TEST(Attachments, UploadFailuresSendNothing) {
  FakeYouTrack yt;
  tallow::Client client(yt.base_url(), "t");
  TempDir dir;
  const std::string odd = dir.file("\xFF.bin");
  write_file(odd, "x");
  // Each refused upload throws before any request. The last case's name holds a 0xFF byte and
  // fails as an invalid filename.
  EXPECT_EQ(thrown_text([&] { tallow::api::upload_attachment(client, "A-1", dir.file("nope")); }),
            "read " + dir.file("nope") + ": No such file or directory");
  EXPECT_EQ(thrown_text([&] { tallow::api::upload_attachment(client, "A-1", dir.path()); }),
            "read " + dir.path() + ": Is a directory");
  EXPECT_EQ(thrown_text([&] { tallow::api::upload_attachment(client, "A-1", odd); }), "invalid filename: " + odd);
  // None of the refused uploads reached the server.
  EXPECT_TRUE(yt.requests().empty());
}

TEST(Attachments, DownloadRefusesHtmlPages) {
  FakeYouTrack yt;
  // A PDF content type is trusted even when the body looks like HTML.
  yt.on("GET", "/tracker/api/files/pdf", Response::text("<html>not a page</html>", "application/pdf"));
  yt.on("GET", "/tracker/api/files/page", Response::text("<p>hi</p>", "text/html; charset=UTF-8"));
  // A Content-Type with a byte outside visible ASCII counts as none: the body decides.
  yt.on("GET", "/tracker/api/files/bare", Response::text(" \r\n<!DOCTYPE HTML><html></html>", "t\xE9xt/plain"));
  // The base URL carries a path, so download targets are resolved under "/tracker/".
  tallow::Client client(yt.base_url() + "/tracker/", "t");

  const auto pdf = tallow::api::download_attachment(client, "/api/files/pdf?sign=x");
  // A target starting with '/' is joined under the base path.
  EXPECT_EQ(pdf.url, yt.base_url() + "/tracker/api/files/pdf?sign=x");
  EXPECT_EQ(pdf.bytes, "<html>not a page</html>");
  EXPECT_EQ(pdf.content_type, "application/pdf");
  // Downloads accept any type, not JSON only.
  EXPECT_EQ(yt.requests()[0].header("Accept"), "*/*");

  const std::string tail =
      " instead of file bytes; the YouTrack web UI was served rather than the file endpoint";
  // A target that already carries the base path is not prefixed again. The refusal names the
  // Content-Type it saw.
  EXPECT_EQ(thrown_text([&] { tallow::api::download_attachment(client, "/tracker/api/files/page"); }),
            "attachment download from " + yt.base_url() +
                "/tracker/api/files/page returned an HTML page (Content-Type: text/html; charset=UTF-8)" + tail);
  // A relative target joins under the base path. With no usable Content-Type, the message omits
  // it, and the HTML is found after leading whitespace in the body.
  EXPECT_EQ(thrown_text([&] { tallow::api::download_attachment(client, "api/files/bare"); }),
            "attachment download from " + yt.base_url() + "/tracker/api/files/bare returned an HTML page" + tail);
}

TEST(Attachments, TheTokenGoesOnlyToTheBaseOrigin) {
  FakeYouTrack yt;
  FakeYouTrack elsewhere;
  yt.on("GET", "/api/files/1", Response::text("own", "application/octet-stream"));
  elsewhere.on("GET", "/files/1", Response::text("foreign", "application/octet-stream"));
  tallow::Client client(yt.base_url(), "secret-token");

  // An absolute URL on the base origin gets the bearer token.
  EXPECT_EQ(tallow::api::download_attachment(client, yt.base_url() + "/api/files/1").bytes, "own");
  EXPECT_EQ(tallow::api::download_attachment(client, elsewhere.base_url() + "/files/1").bytes, "foreign");
  ASSERT_EQ(yt.requests().size(), 1u);
  EXPECT_EQ(yt.requests()[0].header("Authorization"), "Bearer secret-token");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  // A URL on another origin is fetched without any Authorization header.
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
}

TEST(Attachments, DeleteIsOneRequest) {
  FakeYouTrack yt;
  yt.on("DELETE", "/api/issues/A-1/attachments/1-2", Response::text(""));
  yt.on("DELETE", "/api/issues/A-1/attachments/gone", Response::text("missing", "text/plain", 404));
  tallow::Client client(yt.base_url(), "t");
  tallow::api::delete_attachment(client, "A-1", "1-2");
  // A 404 surfaces as the status, reason, URL and body text.
  EXPECT_EQ(thrown_text([&] { tallow::api::delete_attachment(client, "A-1", "gone"); }),
            "HTTP 404 Not Found from " + yt.base_url() + "/api/issues/A-1/attachments/gone: missing");
  // ".." is refused locally as an identifier, so only two requests reach the server.
  EXPECT_EQ(thrown_text([&] { tallow::api::delete_attachment(client, "A-1", ".."); }), "invalid identifier '..'");
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/issues/A-1/attachments/1-2");
}

}  // namespace
