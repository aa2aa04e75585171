// `vorn article inspect`: an article's fields, then the start of its text.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/articles.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/article.hpp"
#include "tallow/output.hpp"

namespace vorn::commands::article::inspect {

namespace {

// Without --full, render prints at most this many body lines.
constexpr std::size_t kPreviewLines = 20;

// Lines at "\n", one "\r" before it dropped; a final line break starts no line.
std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" yields "a" and "b", and the loop ends with no empty third line because the
  // body is empty after the last break. A lone trailing "x\r" with no "\n" keeps its "\r".
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

// With name "Alpha" and short name "ABC" this gives "Alpha (ABC)"; with an empty name it gives
// just "ABC"; with no project it gives "N/A".
std::string project_text(const tallow::model::Article& a) {
  if (!a.project) return "N/A";
  if (!a.project->name.empty()) return fmt::format("{} ({})", a.project->name, a.project->short_name);
  return a.project->short_name;
}

// Uses display_id for the parent's id and appends the parent's summary in parentheses when there
// is one.
std::string parent_text(const tallow::model::Article& a) {
  if (!a.parent_article) return "N/A";
  const std::string id = display_id(a.parent_article->id_readable, a.parent_article->id);
  if (!a.parent_article->summary.empty()) return fmt::format("{} ({})", id, a.parent_article->summary);
  return id;
}

// Joins tag names with ", "; with no tags it returns "N/A" rather than an empty string.
std::string tags_text(const tallow::model::Article& a) {
  if (a.tags.empty()) return "N/A";
  std::string out;
  for (const auto& t : a.tags) {
    if (!out.empty()) out += ", ";
    out += t.name;
  }
  return out;
}

}  // namespace

// The label and its colon are padded together to 12 columns, and any empty value prints as "N/A",
// so an empty internal id also shows "N/A".
void print_field(std::string_view label, std::string_view value) {
  fmt::print("  {:<12} {}\n", fmt::format("{}:", label), value.empty() ? std::string_view("N/A") : value);
}

void render(const tallow::model::Article& a, bool full) {
  fmt::print("{}: {}\n", display_id(a.id_readable, a.id), a.summary);
  fmt::print("\nFields:\n");
  print_field("Project", project_text(a));
  print_field("Parent", parent_text(a));
  print_field("Updated", tallow::output::format_millis(a.updated));
  print_field("Created", tallow::output::format_millis(a.created));
  print_field("Tags", tags_text(a));
  print_field("Internal ID", a.id);
  fmt::print("\nContent:\n");
  // Checked before splitting, because an empty body would give no lines and the section would
  // print nothing at all.
  if (a.content.empty()) {
    fmt::print("  (empty)\n");
    return;
  }
  const auto lines = body_lines(a.content);
  // Example: a 25-line body without --full shows 20 lines, then a note saying there are 5 more.
  const std::size_t shown = full ? lines.size() : std::min(lines.size(), kPreviewLines);
  for (std::size_t i = 0; i < shown; ++i) fmt::print("  {}\n", lines[i]);
  if (shown < lines.size())
    fmt::print("  ... ({} more lines, pass --full or `vorn article pull` to read the rest)\n", lines.size() - shown);
}

// A fetch failure is rethrown under the "inspect article <id>" context. With --json the whole
// article is printed and render is skipped.
void run(const ArticleInspectArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto article = platform::with_context(fmt::format("inspect article {}", args.article_id),
                                              [&] { return tallow::api::get_article(client, args.article_id); });
  if (args.json) {
    presentation::print_pretty(article, {}, presentation::WriteFailure::reported);
    return;
  }
  render(article, args.full);
}

}  // namespace vorn::commands::article::inspect
