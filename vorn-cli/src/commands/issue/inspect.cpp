// `vorn issue inspect`: an issue at a glance, what surrounds it, and which
// of the side reads failed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/inspect.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/inspect.hpp"
#include "tallow/output.hpp"

namespace vorn::commands::issue::inspect {

namespace {

using tallow::output::author_name;
using tallow::output::format_millis;
using tallow::output::work_duration;
using vorn::presentation::compact_text;

// How many of the last entries of each list are shown, counted from the end of the vector, for
// both comments and work items.
constexpr std::size_t recent = 5;
// The size handed to compact_text for each comment or work-item text.
constexpr std::size_t text_budget = 180;

// One Fields row: the label printed, and the custom-field names tried for it.
struct FieldRow {
  std::string_view label;
  std::vector<std::string> names;
};

const std::vector<FieldRow>& field_rows() {
  // Built once on first use. Assignee tries both "Assignee" and "Assignee(s)", so instances using
  // either field name fill the row.
  static const std::vector<FieldRow> rows{
      {"Type", {"Type"}},
      {"State", {"State"}},
      {"Priority", {"Priority"}},
      {"Assignee", {"Assignee", "Assignee(s)"}},
      {"Estimation", {"Estimation"}},
      {"Spent time", {"Spent time"}},
  };
  return rows;
}

void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

// Prints each line indented by two spaces, and drops a '\r' that comes just before '\n', so CRLF
// text prints cleanly. For example, "a\r\nb" gives "  a" and "  b". A trailing newline adds no
// empty line, because the loop stops once the text is used up.
void description_lines(std::string& out, std::string_view text) {
  if (text.empty()) return line(out, "  (none)");
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view row = text.substr(0, lf);
    if (lf != std::string_view::npos && row.ends_with('\r')) row.remove_suffix(1);
    line(out, fmt::format("  {}", row));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

// Label order: localized name, then name, then the inward verb, then the fixed word "linked".
// Empty strings are skipped at each step.
std::string link_label(const tallow::model::IssueLinkType& type) {
  if (type.localized_name && !type.localized_name->empty()) return *type.localized_name;
  if (!type.name.empty()) return type.name;
  if (type.target_to_source && !type.target_to_source->empty()) return *type.target_to_source;
  return "linked";
}

}  // namespace

// Sections always appear in a fixed order: header, description, fields, sprints, comments, work
// items, links, then warnings. All of them are gathered into one string and written once.
void render(const tallow::model::IssueInspect& inspect) {
  const auto& issue = inspect.issue;
  std::string out;
  line(out, fmt::format("{}: {}", issue.id_readable, issue.summary));

  line(out, "");
  line(out, "Description:");
  description_lines(out, issue.description);

  line(out, "");
  line(out, "Fields:");
  for (const auto& row : field_rows()) {
    std::string value = tallow::output::custom_field_presentation(issue.custom_fields, row.names);
    // A field that presents as empty is shown as "N/A" rather than left blank.
    if (value.empty()) value = "N/A";
    // The label with its colon is left-aligned in 12 columns. For example, "Spent time:" (11
    // characters) gets one pad space before the value.
    line(out, fmt::format("  {:<12} {}", fmt::format("{}:", row.label), value));
  }

  line(out, "");
  line(out, "Sprints:");
  if (inspect.sprints.empty()) line(out, "  (none)");
  for (const auto& sprint : inspect.sprints)
    line(out, fmt::format("  - {}{}", sprint.name, sprint.is_current ? " [current]" : ""));

  line(out, "");
  line(out, "Recent comments:");
  if (inspect.comments.empty()) line(out, "  (none)");
  // With 8 comments this starts at index 3 and shows 3 through 7. With five or fewer it starts at
  // 0 and shows them all.
  const std::size_t first_comment = inspect.comments.size() > recent ? inspect.comments.size() - recent : 0;
  for (std::size_t i = first_comment; i < inspect.comments.size(); ++i) {
    const auto& c = inspect.comments[i];
    // A comment with no creation time shows "-" in the time column.
    line(out, fmt::format("  - {} {}: {}", c.created ? format_millis(*c.created) : "-", author_name(c.author),
                          compact_text(c.text, text_budget)));
  }

  line(out, "");
  line(out, "Recent work items:");
  if (inspect.work_items.empty()) line(out, "  (none)");
  const std::size_t first_item = inspect.work_items.size() > recent ? inspect.work_items.size() - recent : 0;
  for (std::size_t i = first_item; i < inspect.work_items.size(); ++i) {
    const auto& w = inspect.work_items[i];
    line(out, fmt::format("  - {} {} {}: {}", format_millis(w.date), work_duration(w.duration), author_name(w.author),
                          compact_text(w.text, text_budget)));
  }

  line(out, "");
  line(out, "Links:");
  // Tracked separately because a link type can carry an empty issue list. "(none)" appears only
  // when no linked issue was printed across all types.
  bool any_link = false;
  for (const auto& link : inspect.links) {
    const std::string label = link_label(link.link_type);
    for (const auto& other : link.issues) {
      line(out, fmt::format("  - {}: {} {}{}", label, other.id_readable, other.summary,
                            other.resolved ? " [resolved]" : ""));
      any_link = true;
    }
  }
  if (!any_link) line(out, "  (none)");

  // Shown only when some side read reported a problem; otherwise the section is left out entirely.
  if (!inspect.warnings.empty()) {
    line(out, "");
    line(out, "Warnings:");
    for (const auto& warning : inspect.warnings) line(out, fmt::format("  - {}", warning));
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void run(const spindle::Config& config, const IssueInspectArgs& args) {
  const auto client = config.client();
  // A single API call gathers the issue and its surroundings; rendering does no further requests.
  const auto inspect =
      platform::with_context("inspect issue", [&] { return tallow::api::inspect_issue(client, args.issue_id); });
  if (args.json) {
    print_pretty(inspect, "serialize inspect as JSON");
  } else {
    render(inspect);
  }
}

}  // namespace vorn::commands::issue::inspect
