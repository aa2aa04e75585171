// `vorn article pull` and `vorn article push` as the real binary against the
// fake YouTrack, in a temporary working directory.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "article_fields.hpp"
#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

namespace fs = std::filesystem;
using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::sent;

// Pull fetches by the readable id that was typed. Push fetches the remote copy by the internal id
// from the front matter and POSTs the update to that same id.
const std::string get_target = "GET /api/articles/KB-A-31?" + vorn::testing::article_full_fields;
const std::string get_by_id = "GET /api/articles/226-14?" + vorn::testing::article_full_fields;
const std::string post_target = "POST /api/articles/226-14?" + vorn::testing::article_full_fields;

// This body follows the front matter's closing fence and one blank line in install_file. Its
// length of 40 bytes is the base of the byte counts in the push messages.
const std::string install_body = "# Install the agent\n\nRun the installer.\n";
// The whole file of the install article, as the article file format writes it.
const std::string install_file =
    "---\n"
    "id: '226-14'\n"
    "id_readable: KB-A-31\n"
    "summary: Install the agent\n"
    "project: KB\n"
    "parent: '226-3'\n"
    "tags:\n"
    "- setup\n"
    "- windows\n"
    "updated: 1717171717171\n"
    "content_sha256: c34363ad47b46111c241fc6d74e3b7998ecf94b060647ab3244ec7c77a7cd79c\n"
    "---\n"
    "\n" +
    install_body;

// The parameters let push tests vary the server's update time, content and summary. accept_updates
// uses them to echo what was sent.
Json install_article(std::int64_t updated = 1717171717171, const std::string& content = install_body,
                     const std::string& summary = "Install the agent") {
  return {{"id", "226-14"},
          {"idReadable", "KB-A-31"},
          {"summary", summary},
          {"content", content},
          {"updated", updated},
          {"created", 1700000000000},
          {"hasChildren", false},
          {"parentArticle", {{"id", "226-3"}, {"idReadable", "KB-A-3"}, {"summary", "Agents"}}},
          {"project", {{"id", "0-7"}, {"shortName", "KB"}, {"name", "Knowledge base"}}},
          {"tags", Json::array({{{"id", "5-1"}, {"name", "setup"}}, {{"id", "5-2"}, {"name", "windows"}}})}};
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// lstat reports a symbolic link's own inode. On failure the EXPECT records the error and 0 is
// returned.
ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;
  vorn::testing::TempDir work;

  Env() : CliEnv(VORN_BINARY) {
    yt.require_token("tok");
    configure("work", "url: " + yt.base_url() + "\ntoken: 'tok'\n");
  }
  std::string at(const std::string& name) const { return work.file(name); }
  // `vorn [global...] article ARGS` in the working directory.
  vorn::testing::ProcessResult article(std::vector<std::string> args, std::vector<std::string> global = {}) const {
    args.insert(args.begin(), "article");
    args.insert(args.begin(), global.begin(), global.end());
    return run(std::move(args), "", work.path());
  }
  // The server holds this article under both its ids; an update answers `answer`.
  void serve(const Json& article) {
    yt.on_json("GET", "/api/articles/KB-A-31", article);
    yt.on_json("GET", "/api/articles/226-14", article);
  }
};

// ---------------------------------------------------------------- pull

TEST(ArticlePull, WritesTheFileByteForByte) {
  const struct {
    std::string id_readable;
    std::vector<std::string> args;
    std::vector<std::string> global;
    std::string file;
    std::string out;
  } cases[] = {
      {"KB-A-31", {"pull", "KB-A-31"}, {}, "KB-A-31.md", "Pulled article KB-A-31 to KB-A-31.md\n"},
      {"KB-A-31", {"pull", "KB-A-31"}, {"--quiet"}, "KB-A-31.md", ""},
      {"KB-A-31", {"pull", "KB-A-31", "--out", "notes.txt"}, {}, "notes.txt", "Pulled article KB-A-31 to notes.txt\n"},
      {"", {"pull", "KB-A-31"}, {}, "226-14.md", "Pulled article 226-14 to 226-14.md\n"},
  };
  for (const auto& c : cases) {
    Env env;
    auto article = install_article();
    article["idReadable"] = c.id_readable;
    env.serve(article);
    auto r = env.article(c.args, c.global);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(env.work.path()), std::vector<std::string>{c.file});
    std::string expected = install_file;
    // The first "KB-A-31" in install_file is the one on the id_readable line. Its 7 characters are
    // replaced by the quoted empty string.
    if (c.id_readable.empty()) expected.replace(expected.find("KB-A-31"), 7, "''");
    EXPECT_EQ(slurp(env.at(c.file)), expected) << c.file;
    // Pull sends only one GET by the typed id, whatever the file is named.
    EXPECT_EQ(sent(env.yt), std::vector<std::string>{get_target});
  }
}

TEST(ArticlePull, IdIsPercentEncodedAndAFailedFetchWritesNothing) {
  Env env;
  env.yt.on("GET", "/api/articles/*", Response::error(404, "Not Found", "no such article"));
  // A dry run still fetches, so it fails the same way and is counted among the recorded requests.
  for (const auto& global : {std::vector<std::string>{}, {"--dry-run"}}) {
    auto r = env.article({"pull", "KB 1/x"}, global);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: fetch article KB 1/x\n")) << r.err;
    EXPECT_NE(r.err.find("HTTP 404"), std::string::npos) << r.err;
  }
  // The space and the slash in the typed id are encoded as %20 and %2F.
  EXPECT_EQ(sent(env.yt).front(), "GET /api/articles/KB%201%2Fx?" + vorn::testing::article_full_fields);
  EXPECT_TRUE(entries(env.work.path()).empty());
}

// An id that would not name the article never reaches a path: not the one
// typed for inspect or pull, nor the one a pushed file's front matter holds.
TEST(ArticleIds, ThoseThatNameNoArticleAreRefusedBeforeAnyRequest) {
  Env env;
  // Every article GET would succeed, so the empty request list at the end shows the refusal
  // happens before sending, not because of the server's answer.
  env.yt.on("GET", "/api/articles*", Response::json(Json::array()));
  const std::pair<std::string, std::string> ids[] = {{"..", "invalid identifier '..'"}, {".", "invalid identifier '.'"}};
  for (const auto& [id, cause] : ids) {
    const std::string caused = "\n\nCaused by:\n    " + cause + "\n";
    auto r = env.article({"inspect", id});
    EXPECT_EQ(r.exit_code, 1) << id;
    EXPECT_EQ(r.err, "Error: inspect article " + id + caused);
    r = env.article({"pull", id});
    EXPECT_EQ(r.exit_code, 1) << id;
    EXPECT_EQ(r.err, "Error: fetch article " + id + caused);
    EXPECT_TRUE(entries(env.work.path()).empty());

    std::string text = install_file + "Edited.\n";
    // The 12 characters of "id: '226-14'" are replaced, so the pushed file's own id is the bad
    // one.
    text.replace(text.find("id: '226-14'"), 12, "id: '" + id + "'");
    spit(env.at("f.md"), text);
    r = env.article({"push", "f.md"});
    EXPECT_EQ(r.exit_code, 1) << id;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: fetch remote article " + id + " for stale check" + caused);
    EXPECT_EQ(slurp(env.at("f.md")), text);
    // The file is removed so that the next id starts with an empty directory for the entries()
    // check.
    fs::remove(env.at("f.md"));
  }
  EXPECT_TRUE(env.yt.requests().empty());
}

// The server names the default file; a name that could leave the working
// directory is refused, and --out is the way around it.
TEST(ArticlePull, DefaultNameMustBeOnePlainComponent) {
  // Each name is what the server reports as the readable id. For "", the id is emptied too, so
  // there is no fallback name. A dry run is refused the same way because the name is only known
  // after the fetch.
  for (const std::string name : {"../../x", "/abs/x", "C:\\x", "a/b", ".", "..", "x\ny", "x:y", ""}) {
    for (const auto& global : {std::vector<std::string>{}, {"--dry-run"}}) {
      Env env;
      auto article = install_article();
      article["idReadable"] = name;
      if (name.empty()) article["id"] = "";
      env.serve(article);
      auto r = env.article({"pull", "KB-A-31"}, global);
      EXPECT_EQ(r.exit_code, 1) << name;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: article id `" + name +
                           "` is not a plain file name; pass --out to choose where to write it\n");
      EXPECT_TRUE(entries(env.work.path()).empty()) << name;
      // This also checks that nothing escaped the working directory through "../".
      EXPECT_FALSE(fs::exists(env.work.path() + "/../x.md")) << name;
    }
  }
  Env env;
  auto article = install_article();
  article["idReadable"] = "../../x";
  env.serve(article);
  // --out skips the name check. The message still shows the server's readable id raw.
  auto r = env.article({"pull", "KB-A-31", "--out", "safe.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Pulled article ../../x to safe.md\n");
  EXPECT_EQ(entries(env.work.path()), std::vector<std::string>{"safe.md"});
}

TEST(ArticlePull, SomethingAtTheTargetNeedsOverwrite) {
  enum Kind { File, Directory, DanglingLink, LinkToFile };
  // Anything at the target counts as existing: a file, a directory, or a symbolic link whether or
  // not it dangles. Neither the link nor the file it points to is touched.
  for (const Kind kind : {File, Directory, DanglingLink, LinkToFile}) {
    Env env;
    env.serve(install_article());
    const std::string target = env.at("KB-A-31.md");
    switch (kind) {
      case File: spit(target, "old"); break;
      case Directory: fs::create_directory(target); break;
      case DanglingLink: fs::create_symlink("nowhere.md", target); break;
      case LinkToFile:
        spit(env.at("real.md"), "old");
        fs::create_symlink("real.md", target);
        break;
    }
    const auto before = entries(env.work.path());
    auto r = env.article({"pull", "KB-A-31"});
    // The enum prints as its number in failure messages.
    EXPECT_EQ(r.exit_code, 1) << kind;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: KB-A-31.md already exists; pass --overwrite to replace it\n") << kind;
    EXPECT_EQ(entries(env.work.path()), before) << kind;
    if (kind == File) {
      EXPECT_EQ(slurp(target), "old");
    }
    if (kind == LinkToFile) {
      EXPECT_EQ(slurp(env.at("real.md")), "old");
    }

    // Dry-run makes no test and writes nothing.
    r = env.article({"pull", "KB-A-31"}, {"--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "DRY-RUN: would write article KB-A-31 to KB-A-31.md\n");
    r = env.article({"pull", "KB-A-31"}, {"--dry-run", "-q"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(env.work.path()), before) << kind;

    r = env.article({"pull", "KB-A-31", "--overwrite"});
    // --overwrite cannot replace a directory. The write step fails and the directory stays, so the
    // loop skips the remaining checks for it.
    if (kind == Directory) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(r.err.starts_with("Error: write KB-A-31.md\n")) << r.err;
      EXPECT_TRUE(fs::is_directory(target));
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << kind << r.err;
    EXPECT_EQ(r.out, "Pulled article KB-A-31 to KB-A-31.md\n");
    EXPECT_EQ(slurp(target), install_file) << kind;
  }
}

// A rewrite goes to a new file renamed over the old one, so a reader never
// sees half of it and nothing is left beside it.
TEST(ArticlePull, OverwriteReplacesTheFileWhole) {
  Env env;
  env.serve(install_article());
  const std::string target = env.at("KB-A-31.md");
  // The old file is far longer than the new content, so any leftover from writing in place would
  // show in the comparison. A new inode, the kept 0640 mode and the lone entry show that a rename
  // replaced the file.
  spit(target, std::string(100000, 'x'));
  ::chmod(target.c_str(), 0640);
  const ino_t old_inode = inode(target);
  auto r = env.article({"pull", "KB-A-31", "--overwrite"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(target), install_file);
  EXPECT_NE(inode(target), old_inode);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(env.work.path()), std::vector<std::string>{"KB-A-31.md"});
}

// ---------------------------------------------------------------- push

struct Pulled : Env {
  // Requests are cleared after the pull so that push tests count only what the push itself sends.
  Pulled() {
    serve(install_article());
    auto r = article({"pull", "KB-A-31"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    yt.clear_requests();
  }
  std::string file() const { return at("KB-A-31.md"); }
  // The update answers with the summary and content it was sent, a newer time.
  void accept_updates(std::int64_t updated) {
    // The handler echoes the sent content and summary with the given newer time. The rewritten
    // front matter can therefore be compared with a fresh pull of that state.
    yt.on_handler("POST", "/api/articles/226-14", [updated](const vorn::testing::RecordedRequest& req) {
      const auto sent_body = Json::parse(req.body);
      return Response::json(install_article(updated, sent_body.value("content", ""), sent_body.value("summary", "")));
    });
  }
};

// An unchanged file still costs a GET for the stale check but no POST. A dry run sends nothing at
// all. --json does not change the no-change message, and -q silences it. The unchanged inode shows
// the file is not rewritten.
TEST(ArticlePush, UnchangedFileSendsNothing) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> global;
    std::string out;
    std::vector<std::string> requests;
  } cases[] = {
      {{"push", "KB-A-31.md"}, {}, "No changes to push for 226-14 (KB-A-31.md).\n", {get_by_id}},
      {{"push", "KB-A-31.md", "--json"}, {}, "No changes to push for 226-14 (KB-A-31.md).\n", {get_by_id}},
      {{"push", "KB-A-31.md", "--json"}, {"-q"}, "", {get_by_id}},
      {{"push", "KB-A-31.md"}, {"--dry-run"}, "DRY-RUN: body unchanged for 226-14 (KB-A-31.md); would skip POST\n", {}},
      {{"push", "KB-A-31.md", "--json"}, {"--dry-run", "-q"}, "", {}},
  };
  for (const auto& c : cases) {
    Pulled env;
    const ino_t before = inode(env.file());
    auto r = env.article(c.args, c.global);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sent(env.yt), c.requests);
    EXPECT_EQ(slurp(env.file()), install_file);
    EXPECT_EQ(inode(env.file()), before);
  }
}

TEST(ArticlePush, EditedFileIsSentAndItsFrontMatterRewritten) {
  const std::string edited_body = install_body + "Then restart: ü.\n";
  const struct {
    std::string name;
    std::string text;  // the edited file
    std::string summary;
    std::string content;
  } cases[] = {
      {"body", install_file + "Then restart: ü.\n", "Install the agent", edited_body},
      {"summary", [] {
         std::string t = install_file;
         // The 26 characters of "summary: Install the agent" become an empty summary, so only the
         // summary differs from the pulled file.
         t.replace(t.find("summary: Install the agent"), 26, "summary: ''");
         return t;
       }(),
       "", install_body},
  };
  for (const auto& c : cases) {
    Pulled env;
    env.accept_updates(1717171800000);
    spit(env.file(), c.text);

    auto dry = env.article({"push", "KB-A-31.md"}, {"--dry-run"});
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(dry.out, c.name == "body"
                           ? "DRY-RUN: would POST /api/articles/226-14 with updated content from KB-A-31.md\n"
                           : "DRY-RUN: body unchanged for 226-14 (KB-A-31.md); would skip POST\n");
    EXPECT_TRUE(env.yt.requests().empty());
    EXPECT_EQ(slurp(env.file()), c.text);

    const ino_t before = inode(env.file());
    auto r = env.article({"push", "KB-A-31.md"});
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    // The byte count is the length of the content sent. For the body edit, that is 40 + 18 = 58,
    // because "ü" takes two bytes in UTF-8.
    EXPECT_EQ(r.out, "Pushed KB-A-31.md (" + std::to_string(c.content.size()) + " bytes) to KB-A-31.\n");
    EXPECT_EQ(sent(env.yt), (std::vector<std::string>{get_by_id, post_target}));
    const auto posts = env.yt.requests_to("POST", "/api/articles/226-14");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, Json({{"summary", c.summary}, {"content", c.content}}).dump()) << c.name;

    // The file now reads as a pull of the updated article would write it.
    env.serve(install_article(1717171800000, c.content, c.summary));
    ASSERT_EQ(env.article({"pull", "KB-A-31", "--out", "fresh.md"}).exit_code, 0);
    EXPECT_EQ(slurp(env.file()), slurp(env.at("fresh.md"))) << c.name;
    EXPECT_NE(slurp(env.file()).find("updated: 1717171800000\n"), std::string::npos);
    EXPECT_NE(inode(env.file()), before);
    EXPECT_EQ(entries(env.work.path()), (std::vector<std::string>{"KB-A-31.md", "fresh.md"}));

    // A second push finds no changes, since the file's fingerprint and snapshot time now match the
    // server.
    env.yt.clear_requests();
    r = env.article({"push", "KB-A-31.md"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "No changes to push for 226-14 (KB-A-31.md).\n");
    EXPECT_EQ(sent(env.yt), std::vector<std::string>{get_by_id});
  }
}

TEST(ArticlePush, JsonEnvelopeComesFromTheServersAnswer) {
  for (const auto& global : {std::vector<std::string>{}, {"--quiet"}}) {
    Pulled env;
    // The answer's odd values (updated -3, empty readable id, other content and summary) show that
    // the envelope and front matter come from the answer, not from the local file.
    Json answer = install_article(-3, "stored\n", "Stored summary");
    answer["idReadable"] = "";
    env.yt.on_json("POST", "/api/articles/226-14", answer);
    spit(env.file(), install_file + "more\n");
    auto r = env.article({"push", "KB-A-31.md", "--json"}, global);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"action\": \"article_push\",\n"
              "  \"id\": \"226-14\",\n"
              "  \"id_readable\": \"\",\n"
              "  \"summary\": \"Stored summary\",\n"
              "  \"updated\": -3,\n"
              "  \"file\": \"KB-A-31.md\",\n"
              "  \"ok\": true\n"
              "}\n");
    // The local body stays; the fingerprint is of what the server stored.
    const std::string text = slurp(env.file());
    EXPECT_TRUE(text.ends_with("---\n\n" + install_body + "more\n")) << text;
    EXPECT_NE(text.find("summary: Stored summary\nproject: KB\n"), std::string::npos) << text;
    // The old fingerprint is gone because it is recomputed from "stored\n", the content the server
    // returned.
    EXPECT_EQ(text.find("content_sha256: c34363ad"), std::string::npos) << text;
  }
}

TEST(ArticlePush, NewerServerCopyIsRefusedUnlessIgnored) {
  const struct {
    bool edited;
    std::int64_t remote;
    bool ignore;
    std::string out;  // empty with an error
  } cases[] = {
      {false, 1717171717172, false, ""},
      {true, 1717171717172, false, ""},
      {true, 1717171717171, false, "Pushed KB-A-31.md (43 bytes) to KB-A-31.\n"},
      {true, 1717171717000, false, "Pushed KB-A-31.md (43 bytes) to KB-A-31.\n"},
      {true, 1717171717172, true, "Pushed KB-A-31.md (43 bytes) to KB-A-31.\n"},
      {false, 1717171717172, true, "No changes to push for 226-14 (KB-A-31.md).\n"},
  };
  for (const auto& c : cases) {
    Pulled env;
    // This is served after the constructor's pull, so the stale-check GET answers with this case's
    // remote time.
    env.serve(install_article(c.remote));
    env.accept_updates(1717171800000);
    const std::string text = c.edited ? install_file + "x.\n" : install_file;
    spit(env.file(), text);
    std::vector<std::string> args = {"push", "KB-A-31.md"};
    if (c.ignore) args.push_back("--ignore-stale");
    auto r = env.article(args);
    if (c.out.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: remote article 226-14 was updated after local snapshot (remote: " +
                           std::to_string(c.remote) +
                           ", local: 1717171717171); pass --ignore-stale to push anyway\n");
      // A refused push sends only the stale-check GET and leaves the file untouched.
      EXPECT_EQ(sent(env.yt), std::vector<std::string>{get_by_id});
      EXPECT_EQ(slurp(env.file()), text);
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ArticlePush, MissingSnapshotTimeIsStale) {
  Pulled env;
  std::string text = install_file;
  // These 23 characters are the whole `updated:` line. Without it the snapshot time is 0, so any
  // positive remote time is newer.
  text.erase(text.find("updated: 1717171717171\n"), 23);
  spit(env.file(), text);
  auto r = env.article({"push", "KB-A-31.md"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: remote article 226-14 was updated after local snapshot (remote: 1717171717171, local: 0); "
                   "pass --ignore-stale to push anyway\n");
}

TEST(ArticlePush, UnreadableFilesAndBadFrontMatterSendNothing) {
  const struct {
    std::string text;  // written to f.md; empty: no file at all
    std::string err_start;
    std::string cause;
  } cases[] = {
      {"", "Error: read f.md\n", "No such file or directory"},
      {"---\nid: x\n---\n\n\xff\n", "Error: read f.md\n", "stream did not contain valid UTF-8"},
      {"# just markdown\n", "Error: parse frontmatter in f.md\n",
       "missing opening `---` frontmatter fence; file was not produced by `vorn article pull`"},
      {"---\nid: x\n", "Error: parse frontmatter in f.md\n", "missing closing `---` frontmatter fence"},
      {"---\nid: [\n---\n\nbody", "Error: parse frontmatter in f.md\n", "parse YAML frontmatter"},
      {"---\nsummary: s\n---\n\nbody",
       "Error: frontmatter is missing `id:`; cannot push without an article id. Use `vorn article create` for new "
       "articles.\n",
       ""},
      {"---\nid: ''\n---\n\nbody",
       "Error: frontmatter is missing `id:`; cannot push without an article id. Use `vorn article create` for new "
       "articles.\n",
       ""},
  };
  for (const auto& c : cases) {
    for (const auto& global : {std::vector<std::string>{}, {"--dry-run"}}) {
      Env env;
      if (!c.text.empty()) spit(env.at("f.md"), c.text);
      auto r = env.article({"push", "f.md"}, global);
      EXPECT_EQ(r.exit_code, 1) << c.text;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
      if (c.cause.empty()) {
        // With no cause, the report must be the first line alone.
        EXPECT_EQ(r.err, c.err_start);
      }
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_TRUE(env.yt.requests().empty());
      if (!c.text.empty()) {
        EXPECT_EQ(slurp(env.at("f.md")), c.text);
      }
    }
  }
}

TEST(ArticlePush, FailedRequestsLeaveTheFileAlone) {
  const struct {
    bool fail_get;
    std::string err_start;
  } cases[] = {
      {true, "Error: fetch remote article 226-14 for stale check\n"},
      {false, "Error: update article 226-14\n"},
  };
  for (const auto& c : cases) {
    Pulled env;
    if (c.fail_get) env.yt.on("GET", "/api/articles/226-14", Response::error(404, "Not Found", "gone"));
    env.yt.on("POST", "/api/articles/226-14", Response::error(403, "Forbidden", "no"));
    const std::string text = install_file + "edit\n";
    spit(env.file(), text);
    auto r = env.article({"push", "KB-A-31.md"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_EQ(slurp(env.file()), text);
  }
}

}  // namespace
