// `vorn article create` and `vorn article delete` as the real binary against
// the fake YouTrack: request bodies, the rewritten file, the y/N question.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::sent;

// This is one millisecond timestamp used as both updated and created in the server's answer. It
// reappears verbatim as `updated:` in the rewritten front matter.
constexpr std::int64_t mar5_1430 = 1709649000000;

// This is the exact request line for the project lookup, a first page of 100 starting at offset 0.
// sent() lists are compared against it.
constexpr const char* projects_get =
    "GET /api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";
// This is the exact request line for the create call, including the field list the binary asks to
// get back.
constexpr const char* create_post =
    "POST /api/articles?fields=id,idReadable,summary,content,updated,created,hasChildren,"
    "parentArticle(id,idReadable,summary),project(id,shortName,name),tags(id,name),visibility,"
    "reporter(login,fullName)";
// SHA-256 of "abc", the content the fake answers with.
constexpr const char* abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The file is read in binary mode so that CRLF line ends and a missing final newline compare byte
// for byte.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
// This writes the text verbatim and truncates any earlier content of the file.
void spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// This is the default answer to the create POST. Its id, idReadable, parent id, project short name
// and tag names are the values written_front() expects in the rewritten file.
Json created_article(const std::string& summary = "Release notes") {
  return {{"id", "226-14"},
          {"idReadable", "KB-A-31"},
          {"summary", summary},
          {"content", "abc"},
          {"updated", mar5_1430},
          {"created", mar5_1430},
          {"hasChildren", false},
          {"parentArticle", {{"id", "226-3"}, {"idReadable", "KB-A-3"}, {"summary", "Root"}}},
          {"project", {{"id", "0-1"}, {"shortName", "KB"}, {"name", "Knowledge"}}},
          {"tags", Json::array({{{"id", "t1"}, {"name", "setup"}}, {{"id", "t2"}, {"name", "windows"}}})}};
}

// The front matter that created_article() is written back with.
std::string written_front(const std::string& summary = "Release notes") {
  // The parent is written as the parent's id, not its readable id. content_sha256 is the digest of
  // the server's content "abc", not of the local body. A blank line follows the closing fence
  // before the untouched body.
  return "---\nid: '226-14'\nid_readable: KB-A-31\nsummary: " + summary +
         "\nproject: KB\nparent: '226-3'\ntags:\n- setup\n- windows\nupdated: 1709649000000\ncontent_sha256: " +
         abc_sha + "\n---\n\n";
}

// Each test builds its own Env: a fresh fake server, a temporary working directory and a
// configuration named "work".
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;
  vorn::testing::TempDir work;

  // The server always demands "tok". Passing an empty token lets a test check that the client
  // refuses to start.
  explicit Env(const std::string& token = "tok") : CliEnv(VORN_BINARY) {
    yt.require_token("tok");
    configure("work", "url: " + yt.base_url() + "\ntoken: '" + token + "'\n");
    // The first project has the lower-case short name "kb", followed by two projects named "KB".
    // Tests use this list to check that "KB" picks 0-1, the first exact match, and that "kb" picks
    // 0-9.
    yt.on_list("GET", "/api/admin/projects",
               {{{"id", "0-9"}, {"shortName", "kb"}}, {{"id", "0-1"}, {"shortName", "KB"}},
                {{"id", "0-2"}, {"shortName", "KB"}}});
    yt.on_json("POST", "/api/articles", created_article());
  }
  std::string path(const std::string& name = "notes.md") const { return work.file(name); }
  // The process runs in the working directory, so relative file names such as "notes.md" resolve
  // there.
  vorn::testing::ProcessResult article(std::vector<std::string> args, std::string input = {}) const {
    args.insert(args.begin(), "article");
    return run(std::move(args), std::move(input), work.path());
  }
  // The body of the one POST to /api/articles, or null when none was sent.
  Json posted() const {
    // Zero POSTs and more than one POST both yield null, so a test expecting a single create fails
    // on either.
    const auto posts = yt.requests_to("POST", "/api/articles");
    if (posts.size() != 1) return nullptr;
    return Json::parse(posts.front().body);
  }
};

// ---------------------------------------------------------------- create

TEST(ArticleCreate, PlainMarkdownGainsAFrontMatterAndTheBodyStaysAsItWas) {
  Env env;
  // The body has a double space, a CRLF and no final newline. All of them must reach the server
  // and the rewritten file unchanged.
  const std::string text = "# Release notes\n\nFixed the  agent.\r\nNo final break";
  spill(env.path(), text);
  auto r = env.article({"create", "notes.md", "--project", "KB"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created article KB-A-31: Release notes (frontmatter written back to notes.md)\n");
  EXPECT_EQ(r.err, "");
  // Exactly two requests are sent, in order: the project lookup, then the create.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{projects_get, create_post}));
  // The first project whose short name matches byte for byte.
  EXPECT_EQ(env.yt.requests_to("POST", "/api/articles").front().body,
            Json({{"project", {{"id", "0-1"}}}, {"summary", "Release notes"}, {"content", text}}).dump());
  // The rewritten file is the new front matter followed by the original text, unchanged.
  EXPECT_EQ(slurp(env.path()), written_front() + text);
}

TEST(ArticleCreate, ProjectParentAndSummaryComeFromOptionsFrontMatterOrHeading) {
  const std::string fm = "---\nid: '226-1'\nsummary: From file\nproject: KB\nparent: KB-A-3\nextra: x\n---\n\n";
  const struct {
    std::string file;
    std::vector<std::string> options;
    Json body;  // what is POSTed, the content left out
  } cases[] = {
      {fm + "# Heading\n", {}, {{"project", {{"id", "0-1"}}}, {"summary", "From file"}, {"parentArticle", {{"id", "KB-A-3"}}}}},
      {fm + "# Heading\n",
       {"--project", "kb", "--parent", "226-7", "--summary", " Typed "},
       {{"project", {{"id", "0-9"}}}, {"summary", " Typed "}, {"parentArticle", {{"id", "226-7"}}}}},
      {fm + "b", {"--project", "", "--parent", "", "--summary", "  "},
       {{"project", {{"id", "0-1"}}}, {"summary", "From file"}, {"parentArticle", {{"id", "KB-A-3"}}}}},
      {"---\nsummary: '  '\nproject: KB\n---\n\n# From heading\n", {},
       {{"project", {{"id", "0-1"}}}, {"summary", "From heading"}}},
      {"#   Title  \n", {"--project", "KB", "--parent", ""}, {{"project", {{"id", "0-1"}}}, {"summary", "Title"}}},
      {"intro\n   # Indented\n", {"--project", "KB"}, {{"project", {{"id", "0-1"}}}, {"summary", "Indented"}}},
      {"## Two\n#Word\n# \n#\ttab\n\n# Real one\n# Later\n", {"--project", "KB"},
       {{"project", {{"id", "0-1"}}}, {"summary", "Real one"}}},
      {std::string(49, '\n') + "# Fiftieth\n", {"--project", "KB"}, {{"project", {{"id", "0-1"}}}, {"summary", "Fiftieth"}}},
  };
  for (const auto& c : cases) {
    Env env;
    spill(env.path(), c.file);
    auto args = c.options;
    // The path is inserted before the options, giving `article create <path> [options]`.
    args.insert(args.begin(), {std::string("create"), env.path()});
    auto r = env.article(args);
    ASSERT_EQ(r.exit_code, 0) << r.err << c.file;
    Json body = env.posted();
    ASSERT_TRUE(body.is_object()) << c.file;
    // The content is removed because only the resolved project, summary and parent are compared
    // here.
    body.erase("content");
    EXPECT_EQ(body, c.body) << c.file;
  }
}

TEST(ArticleCreate, ContentIsTheBodyWithoutTheFrontMatter) {
  Env env;
  // A pulled file: create makes a new article and the new id replaces the old.
  spill(env.path(), "---\nid: '226-1'\nid_readable: KB-A-1\nsummary: Old\nproject: KB\nparent: ''\ntags: []\n"
                    "updated: 5\ncontent_sha256: x\nunknown: dropped\n---\n\n\nBody\n---\nmore\n");
  auto r = env.article({"create", env.path(), "--summary", "Release notes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(env.posted()["content"], "\nBody\n---\nmore\n");
  // The empty `parent: ''` means no parentArticle key is sent at all.
  EXPECT_FALSE(env.posted().contains("parentArticle"));
  EXPECT_EQ(slurp(env.path()), written_front() + "\nBody\n---\nmore\n");
}

TEST(ArticleCreate, JsonEnvelopeAlsoUnderQuiet) {
  for (const bool quiet : {false, true}) {
    Env env;
    // The answer lacks project, tags and updated. The rewritten front matter therefore shows
    // project '', tags [] and updated 0, while the envelope's project is the locally resolved
    // "KB".
    env.yt.on_json("POST", "/api/articles",
                   {{"id", "226-15"}, {"idReadable", ""}, {"summary", "Server's"}, {"content", ""}});
    spill(env.path(), "# Mine\n");
    std::vector<std::string> args = {"create", "notes.md", "--project", "KB", "--json"};
    if (quiet) args.push_back("--quiet");
    auto r = env.article(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The JSON envelope is printed even with --quiet. Its id, id_readable and summary come from
    // the server's answer, and its file is the name as typed.
    EXPECT_EQ(r.out,
              "{\n  \"action\": \"article_create\",\n  \"id\": \"226-15\",\n  \"id_readable\": \"\",\n"
              "  \"summary\": \"Server's\",\n  \"project\": \"KB\",\n  \"file\": \"notes.md\",\n  \"ok\": true\n}\n");
    EXPECT_EQ(slurp(env.path()),
              "---\nid: '226-15'\nid_readable: ''\nsummary: Server's\nproject: ''\nparent: ''\ntags: []\n"
              "updated: 0\ncontent_sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "---\n\n# Mine\n");
  }
  Env env;
  env.yt.on_json("POST", "/api/articles", {{"id", "226-15"}, {"idReadable", ""}, {"summary", "S"}});
  spill(env.path(), "# Mine\n");
  auto plain = env.article({"create", "notes.md", "--project", "KB"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // With an empty idReadable, the plain message falls back to the internal id 226-15.
  EXPECT_EQ(plain.out, "Created article 226-15: S (frontmatter written back to notes.md)\n");
  spill(env.path(), "# Mine\n");
  // The global -q before the subcommand silences the plain message just as --quiet after it does.
  auto quiet = env.run({"-q", "article", "create", env.path(), "--project", "KB"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
}

// The dry run still resolves the project and summary from the file. It sends no request, not even
// the project lookup, and --json does not change the dry-run line.
TEST(ArticleCreate, DryRunResolvesButSendsAndWritesNothing) {
  const std::string text = "---\nproject: KB\n---\n\n# Plan\n";
  for (const bool quiet : {false, true}) {
    Env env;
    spill(env.path(), text);
    std::vector<std::string> args = {"--dry-run", "create", "notes.md", "--json"};
    if (quiet) args.insert(args.begin(), "-q");
    auto r = env.article(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, quiet ? "" : "DRY-RUN: would POST /api/articles for project 'KB' with summary 'Plan'\n");
    EXPECT_TRUE(env.yt.requests().empty());
    EXPECT_EQ(slurp(env.path()), text);
  }
}

// The new content must go into a new file renamed over the old one. Three checks prove it: the
// hard link keeps the old bytes, the 0640 mode carries over, and the directory holds no leftover
// temporary file.
TEST(ArticleCreate, TheRewriteReplacesTheFileInsteadOfWritingIntoIt) {
  Env env;
  spill(env.path(), "# Release notes\n");
  ::chmod(env.path().c_str(), 0640);
  // A second name of the old file keeps the old bytes when the new file is
  // renamed over; truncating in place would change both.
  ASSERT_EQ(::link(env.path().c_str(), env.path("old.md").c_str()), 0);
  auto r = env.article({"create", "notes.md", "--project", "KB"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(env.path()), written_front() + "# Release notes\n");
  EXPECT_EQ(slurp(env.path("old.md")), "# Release notes\n");
  struct stat st {};
  ASSERT_EQ(::stat(env.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(env.work.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.md", "old.md"}));
}

TEST(ArticleCreate, FailuresNameTheStepAndLeaveTheFile) {
  const std::string no_project =
      "Error: project short name is required: pass --project or set `project:` in the file's frontmatter\n";
  const std::string no_summary =
      "Error: article summary is required: pass --summary, set `summary:` in the file's frontmatter, or start "
      "the body with a `# Heading` line\n";
  const struct {
    std::string file;  // empty: no file at all
    std::vector<std::string> options;
    std::string err_start;  // the report begins with this
    std::string err_has;    // and holds this
    std::vector<std::string> requests;
  } cases[] = {
      {"", {"--project", "KB"}, "Error: read ", "No such file or directory", {}},
      {"plain text\n", {}, no_project, "", {}},
      {"no heading\n", {"--summary", " "}, no_project, "", {}},
      {"no heading\n", {"--project", "KB"}, no_summary, "", {}},
      {"## Two\n#Word\n# \n", {"--project", "KB"}, no_summary, "", {}},
      {std::string(50, '\n') + "# Fifty-first\n", {"--project", "KB"}, no_summary, "", {}},
      {"\n---\nproject: KB\n---\n\n# T\n", {}, "Error: parse frontmatter in ", "missing opening `---` frontmatter fence", {}},
      {"---\nproject: KB\n# T\n", {}, "Error: parse frontmatter in ", "missing closing `---` frontmatter fence", {}},
      {"---\nproject: [KB]\n---\n\n# T\n", {}, "Error: parse frontmatter in ", "parse YAML frontmatter", {}},
      {"# T\n", {"--project", "  "}, "Error: create article\n", "project short name is required", {}},
      {"# T\n", {"--project", "NOPE"}, "Error: create article\n", "project 'NOPE' not found", {projects_get}},
  };
  for (const auto& c : cases) {
    Env env;
    if (!c.file.empty()) spill(env.path(), c.file);
    auto args = c.options;
    args.insert(args.begin(), {"create", "notes.md"});
    auto r = env.article(args);
    EXPECT_EQ(r.exit_code, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    // Only read and parse failures name the file, as typed, on the report's first line.
    if (c.err_start.starts_with("Error: read ") || c.err_start.starts_with("Error: parse")) {
      EXPECT_TRUE(r.err.starts_with(c.err_start + "notes.md\n")) << r.err;
    }
    EXPECT_EQ(sent(env.yt), c.requests) << c.file;
    if (!c.file.empty()) {
      EXPECT_EQ(slurp(env.path()), c.file);
    }
  }
  {
    Env env;
    // A refused create prints no JSON envelope and leaves the file as it was.
    env.yt.on("POST", "/api/articles", Response::error(403, "Forbidden", "no access"));
    spill(env.path(), "# T\n");
    auto r = env.article({"create", "notes.md", "--project", "KB", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: create article\n")) << r.err;
    EXPECT_NE(r.err.find("403"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(env.path()), "# T\n");
  }
  {
    // The client is built first, dry run included.
    Env env("");
    spill(env.path(), "# T\n");
    auto r = env.article({"--dry-run", "create", "notes.md", "--project", "KB"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("url and token must be set"), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------- delete

TEST(ArticleDelete, OnlyYesAnswersDelete) {
  // The question goes to stdout with no newline, even under --quiet. The answer's surrounding
  // whitespace is trimmed, its case ignored, and only "y" or "yes" counts. A missing newline is
  // fine, but only the first line is read, so "no\ny" aborts. The exit code is 0 either way.
  const std::string question = "Delete article KB-A-1? [y/N] ";
  const struct {
    std::string input;
    bool deletes;
  } cases[] = {
      {"Y\n", true},    {"  yes \n", true}, {"YES\n", true},  {"y", true},
      {"n\n", false},   {"\n", false},      {"yep\n", false}, {"", false}, {"no\ny\n", false},
  };
  for (const bool quiet : {false, true}) {
    for (const auto& c : cases) {
      Env env;
      env.yt.on("DELETE", "/api/articles/*", Response::text("", ""));
      std::vector<std::string> args = {"delete", "KB-A-1"};
      if (quiet) args.push_back("--quiet");
      auto r = env.article(args, c.input);
      ASSERT_EQ(r.exit_code, 0) << r.err << c.input;
      // "Aborted." is printed even under --quiet. Only the success message is silenced.
      const std::string after = c.deletes ? (quiet ? "" : "Deleted article KB-A-1.\n") : "Aborted.\n";
      EXPECT_EQ(r.out, question + after) << ::testing::PrintToString(c.input);
      EXPECT_EQ(sent(env.yt), c.deletes ? std::vector<std::string>{"DELETE /api/articles/KB-A-1"}
                                        : std::vector<std::string>{})
          << ::testing::PrintToString(c.input);
    }
  }
}

TEST(ArticleDelete, YesAndDryRunAskNothing) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> requests;
  } cases[] = {
      {{"delete", "KB A/1", "-y"}, "Deleted article KB A/1.\n", {"DELETE /api/articles/KB%20A%2F1"}},
      {{"delete", "KB-A-1", "--yes", "-q"}, "", {"DELETE /api/articles/KB-A-1"}},
      {{"--dry-run", "delete", "KB A/1"}, "DRY-RUN: would DELETE /api/articles/KB A/1\n", {}},
      {{"delete", "KB-A-1", "--dry-run", "--quiet"}, "", {}},
  };
  for (const auto& c : cases) {
    Env env;
    env.yt.on("DELETE", "/api/articles/*", Response::text("ignored", "text/plain"));
    // Input "n\n" is supplied to show that -y and --dry-run never read an answer.
    auto r = env.article(c.args, "n\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(sent(env.yt), c.requests) << ::testing::PrintToString(c.args);
  }
}

TEST(ArticleDelete, FailuresNameTheArticle) {
  {
    Env env;
    env.yt.on("DELETE", "/api/articles/*", Response::error(404, "Not Found", "no such article"));
    auto r = env.article({"delete", "KB-A-9", "-y"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: delete article KB-A-9\n")) << r.err;
    EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
    EXPECT_EQ(sent(env.yt), std::vector<std::string>{"DELETE /api/articles/KB-A-9"});
  }
  {
    // An id that would address the article list itself is refused unsent.
    Env env;
    // An empty id, "." and ".." are refused before any request, and the report names the id as
    // typed.
    for (const std::string id : {"", ".", ".."}) {
      auto r = env.article({"delete", id, "-y"});
      EXPECT_EQ(r.exit_code, 1) << id;
      EXPECT_TRUE(r.err.starts_with("Error: delete article " + id + "\n")) << r.err;
    }
    EXPECT_TRUE(env.yt.requests().empty());
  }
  {
    // A dry-run delete still builds the client, so the missing token fails it.
    Env env("");
    auto r = env.article({"--dry-run", "delete", "KB-A-1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("url and token must be set"), std::string::npos) << r.err;
  }
}

}  // namespace
