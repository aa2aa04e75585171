// `vorn article create`: a new article from a local Markdown file, whose
// front matter is then rewritten to name the new article.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/article/article.hpp"
#include "commands/article/files.hpp"
#include "commands/article/frontmatter.hpp"
#include "platform/error.hpp"
#include "platform/os/files.hpp"
#include "platform/text.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/articles.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/article.hpp"

namespace vorn::commands::article::create {

namespace {

constexpr std::size_t kHeadingLines = 50;

// Writes the bytes unchanged to standard output; every caller includes its own line end.
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A failed read or text that is not valid UTF-8 throws with the context "read <path>".
std::string read_text(const std::filesystem::path& path) {
  return platform::with_context(fmt::format("read {}", path.string()), [&] {
    auto bytes = platform::os::read_regular_file(path.string());
    if (!bytes) throw std::runtime_error(bytes.error());
    if (!platform::text::valid_utf8(*bytes)) throw std::runtime_error("stream did not contain valid UTF-8");
    return std::move(*bytes);
  });
}

// The trimmed text after "# " of the first level-one heading in the first
// fifty lines, if any.
std::optional<std::string> first_heading(std::string_view body) {
  // Traces line by line; e.g. for "\n  # Intro \r\nText", line one is empty and line two becomes
  // "Intro".
  for (std::size_t n = 0; n < kHeadingLines && !body.empty(); ++n) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // The CR of a CRLF is removed only from lines that an LF ends.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = platform::text::trim_start(line);
    // "#Title" and "## Title" do not match. A "# " followed only by spaces is passed over, and the
    // search goes on.
    if (line.starts_with("# ")) {
      const std::string_view rest = platform::text::trim(line.substr(2));
      if (!rest.empty()) return std::string(rest);
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The --project flag wins over front matter, and an empty value in either place counts as absent.
std::string resolve_project(const ArticleCreateArgs& args, const std::optional<ArticleFrontmatter>& front) {
  if (args.project && !args.project->empty()) return *args.project;
  if (front && !front->project.empty()) return front->project;
  throw std::runtime_error(
      "project short name is required: pass --project or set `project:` in the file's frontmatter");
}

std::optional<std::string> resolve_parent(const ArticleCreateArgs& args, const std::optional<ArticleFrontmatter>& front) {
  if (args.parent && !args.parent->empty()) return *args.parent;
  if (front && !front->parent.empty()) return front->parent;
  return std::nullopt;
}

std::string resolve_summary(const ArticleCreateArgs& args, const std::optional<ArticleFrontmatter>& front,
                            std::string_view body) {
  // Blank, not just empty: a whitespace-only --summary or front-matter summary falls through to
  // the next source, and the body's first heading comes last.
  if (args.summary && !platform::text::is_blank(*args.summary)) return *args.summary;
  if (front && !platform::text::is_blank(front->summary)) return front->summary;
  if (auto heading = first_heading(body)) return std::move(*heading);
  throw std::runtime_error(
      "article summary is required: pass --summary, set `summary:` in the file's frontmatter, or start the body "
      "with a `# Heading` line");
}

}  // namespace

// Reading, front-matter parsing and all three resolutions run before the dry-run check, so a dry
// run still reports a missing project or summary. The file is rewritten only after the server has
// created the article.
void run(const ArticleCreateArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const std::string path = args.file.string();

  const std::string text = read_text(args.file);
  std::optional<ArticleFrontmatter> front;
  std::string body;
  // Text whose first non-blank characters are three dashes is treated as having front matter.
  // frontmatter::read then needs "---" followed by a line end at the very first byte, and
  // otherwise throws under the context "parse frontmatter in <path>".
  if (platform::text::trim_start(text).starts_with("---")) {
    auto file = platform::with_context(fmt::format("parse frontmatter in {}", path),
                                       [&] { return frontmatter::read(text); });
    front = std::move(file.frontmatter);
    body = std::move(file.body);
  } else {
    body = text;
  }

  const std::string project = resolve_project(args, front);
  const std::optional<std::string> parent = resolve_parent(args, front);
  const std::string summary = resolve_summary(args, front, body);

  // A dry run stops here: no request is sent and the file is not touched.
  if (runtime::is_dry_run()) {
    if (!runtime::is_quiet())
      put(fmt::format("DRY-RUN: would POST /api/articles for project '{}' with summary '{}'\n", project, summary));
    return;
  }

  const tallow::model::Article created = platform::with_context(
      "create article", [&] { return tallow::api::create_article(client, project, summary, body, parent); });

  // The new front matter comes from the server's returned record, while the body written is the
  // local one. If this rewrite fails, the article already exists on the server.
  write_back(args.file, frontmatter::write(ArticleFrontmatter::from_article(created), body));

  // The JSON envelope is printed even under quiet, because this branch comes before the quiet
  // check.
  if (args.json) {
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["action"] = "article_create";
    envelope["id"] = created.id;
    envelope["id_readable"] = created.id_readable;
    envelope["summary"] = created.summary;
    envelope["project"] = project;
    // A path that is not valid UTF-8 is converted lossily, so the envelope holds only text.
    envelope["file"] = platform::text::lossy_utf8(path);
    envelope["ok"] = true;
    put(tallow::json::pretty(envelope) + "\n");
    return;
  }
  if (!runtime::is_quiet())
    put(fmt::format("Created article {}: {} (frontmatter written back to {})\n",
                    display_id(created.id_readable, created.id), created.summary, path));
}

}  // namespace vorn::commands::article::create
