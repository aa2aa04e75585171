// `vorn issue attachment list|add|get|remove` against the fake YouTrack:
// the requests, the texts and files they produce, and their failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"
#include "process.hpp"

namespace VORN_UNITY_ID {

namespace fs = std::filesystem;
using vorn::testing::CliEnv;
using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::ProcessResult;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;
using vorn::testing::TempDir;

// The attachment list always asks for these fields. Pages come 100 at a time, so 150 entries take
// requests at skip 0 and skip 100.
const std::string list_path = "/api/issues/A-1/attachments";
const std::string list_target = list_path + "?fields=id,name,url,size,mimeType,created,author(login,fullName)";
const std::string first_page = list_target + "&$top=100&$skip=0";

// One attachment as the server's JSON. created is in milliseconds, and the default renders as
// 2023-11-14 22:13 in the list table.
Json attachment(std::string id, std::string name, std::string url, std::int64_t size = 3,
                std::int64_t created = 1700000000000) {
  return Json{{"id", id},     {"name", name},           {"url", url},
              {"size", size}, {"mimeType", "image/png"}, {"created", created},
              {"author", {{"login", "dev1"}, {"fullName", "Dev One"}}}};
}

// Binary mode so NUL bytes and CRLF in saved files compare exactly.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The expected two-level error text: the context line, a blank line, then the cause indented under
// "Caused by:".
std::string report(const std::string& outer, const std::string& cause) {
  return "Error: " + outer + "\n\nCaused by:\n    " + cause + "\n";
}

// Returns the multipart boundary from Content-Type. The result is empty when the header is missing
// or not multipart/form-data, which callers assert against.
std::string boundary_of(const RecordedRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

class IssueAttachment : public ::testing::Test {
 protected:
  // The instance points at the fake with the token the fake requires. cwd is created so that child
  // runs have their working directory ready.
  void SetUp() override {
    yt.require_token("tok");
    cli.configure("work", "url: " + yt.base_url() + "\ntoken: tok\n");
    fs::create_directory(cwd);
  }

  // `vorn [global...] issue attachment args...` run in the working directory.
  ProcessResult run(std::vector<std::string> args, std::vector<std::string> global = {}) {
    // Global flags go before `issue attachment`, so run({"list", "A-1"}, {"--quiet"}) runs: vorn
    // --quiet issue attachment list A-1.
    global.insert(global.end(), {"issue", "attachment"});
    args.insert(args.begin(), global.begin(), global.end());
    return cli.run(std::move(args), "", cwd);
  }

  // Names in the working directory, used to prove that no file or temporary was left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cwd)) names.push_back(e.path().filename().string());
    return names;
  }

  FakeYouTrack yt;
  CliEnv cli{VORN_BINARY};
  // The working directory sits inside a directory of the test's own, so
  // that a name escaping it lands somewhere the test can look.
  TempDir root;
  // Declared after root so that root is already constructed when cwd is built from it. Moving this
  // above root would read a TempDir not yet constructed.
  std::string cwd = root.file("work");
  std::string at(const std::string& name) const { return cwd + "/" + name; }
};

TEST_F(IssueAttachment, ListPrintsTheTableInServerOrder) {
  yt.on_list("GET", list_path,
             {attachment("1-1", "a.png", "/api/files/1-1", 1536), attachment("1-22", "notes.txt", "/x", 0, 0)});
  // Neither global flag changes a read: the table is printed and the one request is sent.
  auto r = run({"list", "A-1"}, {"--quiet", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 1536 bytes shows as 1.50 KB (1536 / 1024), 0 bytes as "0 B", and a created of 0 as
  // unknown-date.
  EXPECT_EQ(r.out,
            "+------+-----------+---------+------------------+\n"
            "| ID   | NAME      | SIZE    | CREATED          |\n"
            "+===============================================+\n"
            "| 1-1  | a.png     | 1.50 KB | 2023-11-14 22:13 |\n"
            "|------+-----------+---------+------------------|\n"
            "| 1-22 | notes.txt | 0 B     | unknown-date     |\n"
            "+------+-----------+---------+------------------+\n");
  EXPECT_EQ(vorn::testing::sent(yt), std::vector<std::string>{"GET " + first_page});
}

TEST_F(IssueAttachment, ListAsJsonReadsEveryPage) {
  std::vector<Json> many;
  for (int i = 0; i < 150; ++i) many.push_back(attachment("1-" + std::to_string(i), "f" + std::to_string(i), "/f"));
  // The issue id "A 1" is percent-encoded as A%201 in the path.
  yt.on_list("GET", "/api/issues/A%201/attachments", many);
  auto r = run({"list", "A 1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // JSON output is the full array pretty-printed with two-space indent, plus a trailing newline.
  EXPECT_EQ(r.out, Json(many).dump(2) + "\n");
  const std::string encoded =
      "/api/issues/A%201/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)";
  // Exactly two pages are requested for 150 entries: skip 0 and skip 100, with no third request at
  // skip 200.
  EXPECT_EQ(vorn::testing::sent(yt), (std::vector<std::string>{"GET " + encoded + "&$top=100&$skip=0",
                                                               "GET " + encoded + "&$top=100&$skip=100"}));
}

TEST_F(IssueAttachment, ListOfNoAttachments) {
  yt.on_list("GET", list_path, {});
  auto r = run({"list", "A-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An empty list prints a sentence in table mode but a bare [] in JSON mode.
  EXPECT_EQ(r.out, "No attachments on A-1.\n");
  r = run({"list", "A-1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(IssueAttachment, ListFailure) {
  yt.on("GET", list_path, Response::text("no access", "text/plain", 403));
  auto r = run({"list", "A-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The cause carries the status, its reason phrase, the full URL including the query, and the
  // response body.
  EXPECT_EQ(r.err, report("list attachments", "HTTP 403 Forbidden from " + yt.base_url() + first_page + ": no access"));
}

TEST_F(IssueAttachment, EverySubcommandNeedsUrlAndTokenFirst) {
  cli.configure("work", "url: " + yt.base_url() + "\n");
  // missing.txt does not exist, yet the url/token error wins, so configuration is checked before
  // the file or the id.
  const std::vector<std::vector<std::string>> cases = {
      {"list", "A-1"},         {"add", "A-1", "missing.txt"}, {"get", "A-1", "a.png"},
      {"remove", "A-1", "..."}, {"--dry-run", "add", "A-1", "missing.txt"}, {"--dry-run", "remove", "A-1", "1"},
  };
  for (const auto& args : cases) {
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, "Error: url and token must be set; run 'vorn auth login --base-url <url>'\n") << args[0];
  }
  EXPECT_TRUE(yt.requests().empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(IssueAttachment, AddUploadsTheFileAsOnePart) {
  fs::create_directory(at("docs"));
  spit(at("docs/report.txt"), std::string("a\0b\r\n", 5));
  // The first upload is answered with two attachments, the second with an empty array.
  yt.on_sequence("POST", list_path,
                 {Response::json(Json::array({attachment("1-5", "report (1).txt", "/f"), attachment("1-6", "x", "/f")})),
                  Response::json(Json::array())});

  auto r = run({"add", "A-1", "docs/report.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the first returned attachment's name is printed, as the server renamed it.
  EXPECT_EQ(r.out, "Attached report (1).txt to A-1.\n");
  // An empty answer names the file as typed.
  r = run({"add", "A-1", "docs/report.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Attached docs/report.txt to A-1.\n");

  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    // The upload goes to the list path with the field list but without paging parameters.
    EXPECT_EQ(request.target, list_target);
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Accept"), "application/json");
    const std::string boundary = boundary_of(request);
    ASSERT_FALSE(boundary.empty()) << request.header("Content-Type").value_or("");
    // One part named file, carrying the base name as filename and the bytes verbatim (NUL and CRLF
    // included), then the closing boundary. The part has no Content-Type line.
    EXPECT_EQ(request.body, "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"report.txt\"\r\n\r\n" +
                                std::string("a\0b\r\n", 5) + "\r\n--" + boundary + "--\r\n");
  }
}

TEST_F(IssueAttachment, AddDryRunAndQuiet) {
  spit(at("a.txt"), "hi");
  yt.on_json("POST", list_path, Json::array({attachment("1-5", "a.txt", "/f")}));
  struct Case {
    std::vector<std::string> global;
    std::string out;
    std::size_t sent;
  } cases[] = {
      {{"--dry-run"}, "DRY-RUN: would attach a.txt to A-1.\n", 0},
      {{"--dry-run", "-q"}, "", 0},
      {{"--quiet"}, "", 1},
  };
  for (const auto& c : cases) {
    // Cleared per case so that each expected count covers one run only.
    yt.clear_requests();
    auto r = run({"add", "A-1", "a.txt"}, c.global);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(yt.requests().size(), c.sent) << c.out;
  }
}

TEST_F(IssueAttachment, AddRefusesWhatIsNoRegularFileEvenInADryRun) {
  fs::create_directory(at("dir"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  spit(at("real.txt"), "x");
  fs::create_symlink("real.txt", at("link.txt"));
  fs::create_symlink("nowhere", at("dangling"));
  yt.on_json("POST", list_path, Json::array());
  // A directory, a missing path, a FIFO and a dangling link all fail the same way in both modes,
  // naming the path as typed, before any request.
  for (const std::string file : {"dir", "missing.txt", "pipe", "dangling"}) {
    for (const bool dry : {false, true}) {
      auto r = run({"add", "A-1", file}, dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
      EXPECT_EQ(r.exit_code, 1) << file;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + file + " is not a regular file\n");
    }
  }
  EXPECT_TRUE(yt.requests().empty());
  // A link counts by its target, and the link's own name is uploaded.
  auto r = run({"add", "A-1", "link.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Attached link.txt to A-1.\n");
  ASSERT_EQ(yt.requests().size(), 1u);
  EXPECT_NE(yt.requests()[0].body.find("filename=\"link.txt\""), std::string::npos);
}

TEST_F(IssueAttachment, AddRejectedByYouTrack) {
  spit(at("a.txt"), "hi");
  yt.on("POST", list_path, Response::text("too big", "text/plain", 400));
  auto r = run({"add", "A-1", "a.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, report("upload a.txt", "HTTP 400 Bad Request from " + yt.base_url() + list_target + ": too big"));
  EXPECT_EQ(yt.requests().size(), 1u);  // sent once, never retried
}

TEST_F(IssueAttachment, GetSavesTheFirstOfTheNameInTheWorkingDirectory) {
  yt.on_list("GET", list_path,
             {attachment("1-1", "A.PNG", "/api/files/upper"), attachment("1-2", "a.png", "/api/files/1-2?sign=s"),
              attachment("1-3", "a.png", "/api/files/1-3")});
  yt.on("GET", "/api/files/1-2", Response::text(std::string("\x89PN\0G", 5), "image/png"));
  yt.on("GET", "/api/files/1-3", Response::text("second", "image/png"));
  // Neither flag changes anything: the file is written and the line printed.
  auto r = run({"get", "A-1", "a.png"}, {"--quiet", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The size comes from the downloaded bytes (5), not from the listed size of 3.
  EXPECT_EQ(r.out, "Saved a.png (5 bytes) to a.png.\n");
  EXPECT_EQ(slurp(at("a.png")), std::string("\x89PN\0G", 5));
  EXPECT_EQ(entries(), std::vector<std::string>{"a.png"});  // no temporary left behind

  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, first_page);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/api/files/1-2?sign=s");
  // The download asks for any type rather than JSON. It still sends the token, because the URL is
  // relative to the base.
  EXPECT_EQ(requests[1].header("Accept"), "*/*");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");

  // Names compare byte for byte.
  yt.clear_requests();
  r = run({"get", "A-1", "A.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: no attachment named `A.png` on A-1\n");
  // A name with no match costs only the list request; nothing is downloaded.
  EXPECT_EQ(vorn::testing::sent(yt), std::vector<std::string>{"GET " + first_page});
}

TEST_F(IssueAttachment, GetOutputReplacesAFileAndReportsWhatCannotBeWritten) {
  yt.on_list("GET", list_path, {attachment("1-1", "a.png", "/api/files/1-1")});
  yt.on("GET", "/api/files/1-1", Response::text("new", "image/png"));
  fs::create_directory(at("out"));
  spit(at("out/old.bin"), "a much longer old content");
  ASSERT_EQ(::chmod(at("out/old.bin").c_str(), 0640), 0);

  auto r = run({"get", "A-1", "a.png", "--output", "out/old.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saved a.png (3 bytes) to out/old.bin.\n");
  // The shorter new content replaces the longer old one with no old tail left over.
  EXPECT_EQ(slurp(at("out/old.bin")), "new");
  // The replaced file keeps its own 0640 mode instead of taking a fresh file's mode.
  EXPECT_EQ(fs::status(at("out/old.bin")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link is written through, as any writer would.
  spit(at("target.bin"), "old");
  fs::create_symlink("target.bin", at("link.bin"));
  r = run({"get", "A-1", "a.png", "--output", "link.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The link itself stays a link, and the bytes land in its target.
  EXPECT_TRUE(fs::is_symlink(at("link.bin")));
  EXPECT_EQ(slurp(at("target.bin")), "new");

  struct Case {
    std::string output;
    std::string cause;
  } cases[] = {
      {"out", "Is a directory"},
      {"missing/x.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    r = run({"get", "A-1", "a.png", "--output", c.output});
    EXPECT_EQ(r.exit_code, 1) << c.output;
    EXPECT_EQ(r.out, "");
    // Write failures quote the --output path as typed and the system's error text.
    EXPECT_EQ(r.err, report("write " + c.output, c.cause));
  }
  EXPECT_EQ(fs::directory_iterator(at("out"))->path().filename(), "old.bin");  // nothing else left
}

TEST_F(IssueAttachment, GetWithoutOutputNeedsAPlainFileName) {
  const std::string absolute = root.file("abs.png");
  // These are a parent-directory path, an absolute path, a drive-letter path, a name with a colon,
  // "..", and a name with a line break; none may become a file in cwd.
  const std::vector<std::string> names = {"../escaped.png", absolute, "C:\\x.png", "a:b", "..", "line\nbreak"};
  std::vector<Json> listed;
  // Each entry gets its own id, but all share one download URL.
  for (const auto& name : names) listed.push_back(attachment("1-" + std::to_string(listed.size()), name, "/api/files/1"));
  yt.on_list("GET", list_path, listed);
  yt.on("GET", "/api/files/1", Response::text("bytes", "image/png"));

  for (const auto& name : names) {
    yt.clear_requests();
    auto r = run({"get", "A-1", name});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: attachment name `" + name +
                         "` is not a plain file name; pass --output to choose where to save it\n");
    // Only the list request goes out: the name is refused before any download.
    EXPECT_EQ(vorn::testing::sent(yt), std::vector<std::string>{"GET " + first_page}) << name;
  }
  EXPECT_TRUE(entries().empty());
  // Nothing appeared outside cwd either, neither at the absolute path nor one level up.
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_FALSE(fs::exists(root.file("escaped.png")));

  // With --output the user's own path is used.
  auto r = run({"get", "A-1", "../escaped.png", "--output", "safe.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The message quotes the attachment's listed name and the output path as given.
  EXPECT_EQ(r.out, "Saved ../escaped.png (5 bytes) to safe.png.\n");
  EXPECT_EQ(slurp(at("safe.png")), "bytes");
}

TEST_F(IssueAttachment, GetRefusesAnHtmlPage) {
  yt.on_list("GET", list_path,
             {attachment("1-1", "typed.png", "/api/files/typed"), attachment("1-2", "bare.png", "/api/files/bare"),
              attachment("1-3", "doc.pdf", "/api/files/pdf")});
  // A text/html type is refused whatever the body is. With no type, a body that starts with
  // "<HTML" after whitespace is refused. A declared non-HTML type such as application/pdf is saved
  // even when the body looks like HTML.
  yt.on("GET", "/api/files/typed", Response::text("<p>sign in</p>", "text/html; charset=utf-8"));
  yt.on("GET", "/api/files/bare", Response::text("  \n<HTML><body>sign in", ""));
  yt.on("GET", "/api/files/pdf", Response::text("<html>not really", "application/pdf"));
  struct Case {
    std::string name;
    std::string url;
    std::string type;
  } cases[] = {
      {"typed.png", "/api/files/typed", " (Content-Type: text/html; charset=utf-8)"},
      {"bare.png", "/api/files/bare", ""},
  };
  for (const auto& c : cases) {
    auto r = run({"get", "A-1", c.name});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "");
    // The Content-Type note appears only when the server sent a type.
    EXPECT_EQ(r.err, "Error: attachment download from " + yt.base_url() + c.url + " returned an HTML page" + c.type +
                         " instead of file bytes; the YouTrack web UI was served rather than the file endpoint\n");
  }
  // Refused downloads leave no file or temporary in cwd.
  EXPECT_TRUE(entries().empty());

  auto r = run({"get", "A-1", "doc.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(at("doc.pdf")), "<html>not really");
}

TEST_F(IssueAttachment, GetFailures) {
  // A url with no leading slash is still fetched against the base URL, but the error context
  // quotes it exactly as listed.
  yt.on_list("GET", list_path, {attachment("1-1", "a.png", "api/files/1-1?sign=s")});
  yt.on("GET", "/api/files/1-1", Response::text("gone", "text/plain", 404));
  auto r = run({"get", "A-1", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, report("download api/files/1-1?sign=s",
                          "HTTP 404 Not Found from " + yt.base_url() + "/api/files/1-1?sign=s: gone"));
  EXPECT_TRUE(entries().empty());

  // Replacing the list route with a 403 shows the list failure under get's own context.
  yt.on("GET", list_path, Response::text("no access", "text/plain", 403));
  r = run({"get", "A-1", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, report("list attachments to find target",
                          "HTTP 403 Forbidden from " + yt.base_url() + first_page + ": no access"));
}

TEST_F(IssueAttachment, GetSendsTheTokenOnlyToTheBaseOrigin) {
  // A second fake server stands for a different origin.
  FakeYouTrack other;
  other.on("GET", "/files/9", Response::text("elsewhere", "image/png"));
  yt.on_list("GET", list_path,
             {attachment("1-1", "away.png", other.base_url() + "/files/9"), attachment("1-2", "home.png", "/f/2"),
              attachment("1-3", "abs.png", yt.base_url() + "/f/2")});
  yt.on("GET", "/f/2", Response::text("home", "image/png"));

  for (const std::string name : {"away.png", "home.png", "abs.png"}) {
    auto r = run({"get", "A-1", name});
    ASSERT_EQ(r.exit_code, 0) << name << r.err;
  }
  EXPECT_EQ(slurp(at("away.png")), "elsewhere");
  ASSERT_EQ(other.requests().size(), 1u);
  // The foreign origin gets no Authorization header. Both the relative and the absolute
  // same-origin URLs carry the token.
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
  const auto home = yt.requests_to("GET", "/f/2");
  ASSERT_EQ(home.size(), 2u);
  for (const auto& request : home) EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST_F(IssueAttachment, RemoveSendsOneDelete) {
  // Both ids are percent-encoded, the slash as %2F, so 1/2 stays a single path segment.
  yt.on("DELETE", "/api/issues/A%201/attachments/1%2F2", Response::text(""));
  auto r = run({"remove", "A 1", "1/2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Removed attachment 1/2 from A 1.\n");
  r = run({"remove", "A 1", "1/2"}, {"-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Two real runs send two DELETEs; -q only silences the output.
  EXPECT_EQ(vorn::testing::sent(yt), std::vector<std::string>(2, "DELETE /api/issues/A%201/attachments/1%2F2"));

  yt.clear_requests();
  r = run({"remove", "A-1", "9-9"}, {"--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "DRY-RUN: would remove attachment 9-9 from A-1.\n");
  r = run({"remove", "A-1", "9-9"}, {"--dry-run", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Dry runs send nothing, with or without the printed line.
  EXPECT_TRUE(yt.requests().empty());
}

TEST_F(IssueAttachment, RemoveFailures) {
  yt.on("DELETE", "/api/issues/A-1/attachments/9-9", Response::text("no such attachment", "text/plain", 404));
  auto r = run({"remove", "A-1", "9-9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, report("delete attachment 9-9", "HTTP 404 Not Found from " + yt.base_url() +
                                                       "/api/issues/A-1/attachments/9-9: no such attachment"));
  // The failed delete is sent once and not repeated.
  EXPECT_EQ(yt.requests().size(), 1u);

  // Ids that would not name the attachment never reach a path.
  yt.clear_requests();
  struct Case {
    std::string issue, id, context, cause;
  } cases[] = {
      {"A-1", "..", "delete attachment ..", "invalid identifier '..'"},
      {"A-1", ".", "delete attachment .", "invalid identifier '.'"},
      {"A-1", "", "delete attachment ", "identifier cannot be empty"},
      {"..", "1-1", "delete attachment 1-1", "invalid identifier '..'"},
  };
  for (const auto& c : cases) {
    r = run({"remove", c.issue, c.id});
    EXPECT_EQ(r.exit_code, 1) << c.id;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, report(c.context, c.cause));
  }
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
