/*
 * Implements `vorn list`: declares its options, turns parse results into ListArgs, fetches the
 * matching issues, optionally regroups them, and prints a table or flattened JSON. run loads the
 * active configuration and uses --query when it is non-blank. Otherwise it builds a query from
 * sprint, assignee, type, the configured board and the resolved flag. It fetches every page unless
 * --top or --skip asks for a single page. apply_grouping orders issues by project_prefix and then
 * issue_number, and both renderers read the reordered vector.
 */
#include "commands/list/list.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/term/table.hpp"
#include "platform/text.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/output.hpp"
#include "tallow/query.hpp"

namespace vorn::commands::list {

namespace {

// Log target passed with the debug record of the query.
constexpr std::string_view kTarget = "vorn::commands::list";

using platform::text::trim;

// Taken by value so a non-empty text is returned without another copy; e.g. "" with "N/A" gives
// "N/A".
std::string or_default(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

namespace pc = platform::cli;
using pc::Arg;

// The parser rejects --query together with the filter options, and the hidden --all together with
// --top or --skip. --group-by accepts project or none and defaults to project.
void add_arguments(pc::Command& c) {
  add_args(c, {
                  Arg::option("sprint", "sprint", "SPRINT", "Sprint name to filter by").short_flag('s'),
                  Arg::option("assignee", "assignee", "ASSIGNEE",
                              "Assignee filter (\"me\", \"unassigned\", or a username)")
                      .short_flag('a'),
                  Arg::option("issue_type", "type", "ISSUE_TYPE", "Issue type filter (e.g. Bug, Task)").short_flag('t'),
                  Arg::option("query", "query", "QUERY",
                              "Raw YouTrack search query (bypasses --sprint / --assignee / --type)")
                      .short_flag('q')
                      .conflicts({"sprint", "assignee", "issue_type"}),
                  u32_option("top", "top", "TOP",
                             "Return at most this many issues in a single request (disables auto-pagination)"),
                  u32_option("skip", "skip", "SKIP",
                             "Skip this many issues before returning the page (disables auto-pagination)"),
                  Arg::flag("all", "all", "No-op: auto-pagination is now the default. Kept for backwards compatibility")
                      .hide()
                      .conflicts({"top", "skip"}),
                  Arg::flag("include_resolved", "include-resolved",
                            "Include resolved (closed) issues. Default hides them via the `#Unresolved` filter"),
                  Arg::option("group_by", "group-by", "GROUP_BY",
                              "Group rows by the given key before rendering. Default groups by project")
                      .values({{"project", "Group rows by project (extracted from the issue id prefix). Default"},
                               {"none", "Preserve the server's response order; no grouping"}})
                      .default_to("project"),
                  Arg::flag("custom_fields", "custom-fields",
                            "In --json output, also include the raw `customFields` array per issue. Custom fields are "
                            "always emitted as flattened top-level keys; this flag adds the original array on top, it "
                            "does not replace the flattened keys"),
                  json_flag("Emit JSON instead of a table"),
              });
}

// Never returns an error on this path. group_by is compared only with "none", so any other value
// becomes project.
std::expected<ListArgs, std::string> from_matches(const pc::Matches& m) {
  ListArgs a;
  a.sprint = text(m, "sprint");
  a.assignee = text(m, "assignee");
  a.issue_type = text(m, "issue_type");
  a.query = text(m, "query");
  a.top = number(m, "top");
  a.skip = number(m, "skip");
  a.all = m.flag("all");
  a.include_resolved = m.flag("include_resolved");
  a.group_by = m.value("group_by") == "none" ? ListGroupBy::none : ListGroupBy::project;
  a.custom_fields = m.flag("custom_fields");
  a.json = m.flag("json");
  return a;
}

// Uses the last dash: "ABC-42" gives 42 and "ABC-+7" gives 7. "ABC-", "ABC-4x" and "ABC" give 0. A
// value beyond 64 bits also gives 0, because from_chars reports out of range.
std::uint64_t issue_number(std::string_view id_readable) {
  auto dash = id_readable.rfind('-');
  if (dash == std::string_view::npos) return 0;
  auto digits = id_readable.substr(dash + 1);
  // One leading '+' is dropped because from_chars does not accept a sign for unsigned integers.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return value;
}

// Uses the last dash, so "MY-PROJ-12" gives "MY-PROJ". The view points into the argument and must
// not outlive it.
std::string_view project_prefix(std::string_view id_readable) {
  auto dash = id_readable.rfind('-');
  return dash == std::string_view::npos ? id_readable : id_readable.substr(0, dash);
}

// The stable sort keeps the server's order among issues that are equal on prefix and number, such
// as ids whose numbers all parse to 0.
void apply_grouping(std::vector<tallow::model::Issue>& issues, ListGroupBy group_by) {
  if (group_by == ListGroupBy::none) return;
  std::stable_sort(issues.begin(), issues.end(), [](const tallow::model::Issue& a, const tallow::model::Issue& b) {
    auto pa = project_prefix(a.id_readable), pb = project_prefix(b.id_readable);
    if (pa != pb) return pa < pb;  // string_view compares as bytes, shorter prefix first
    // Numeric, not textual: "A-9" sorts before "A-10".
    return issue_number(a.id_readable) < issue_number(b.id_readable);
  });
}

// Rows are numbered from 1 in the vector's current order. An empty custom-field presentation shows
// "N/A", or "unassigned" for the assignee, which passes both "Assignee" and "Assignee(s)" as
// names.
void render_issues_table(const std::vector<tallow::model::Issue>& issues) {
  using tallow::output::custom_field_presentation;
  platform::term::Table table(
      {"#", "ID", "Type", "Status", "Estimation", "Spent Time", "Sprint", "Assignee", "Title"});
  std::size_t position = 0;
  for (const auto& issue : issues) {
    const auto& fields = issue.custom_fields;
    std::string sprints;
    // Sprint names are joined with ", "; an issue with no sprints shows N/A.
    for (const auto& sprint : issue.sprints) {
      if (!sprints.empty()) sprints += ", ";
      sprints += sprint.name;
    }
    table.add_row({
        std::to_string(++position),
        issue.id_readable,
        or_default(custom_field_presentation(fields, {"Type"}), "N/A"),
        or_default(custom_field_presentation(fields, {"State"}), "N/A"),
        or_default(custom_field_presentation(fields, {"Estimation"}), "N/A"),
        or_default(custom_field_presentation(fields, {"Spent time"}), "N/A"),
        issue.sprints.empty() ? std::string("N/A") : sprints,
        or_default(custom_field_presentation(fields, {"Assignee", "Assignee(s)"}), "unassigned"),
        issue.summary,
    });
  }
  table.print();
  // The count line follows the table, singular only for exactly one: "0 issues", "1 issue", "3
  // issues".
  fmt::print("{} issue{}\n", issues.size(), issues.size() == 1 ? "" : "s");
}

// ordered_json keeps insertion order, so each row has idReadable and summary first, then custom
// fields in the issue's order, then sprints, and finally the raw customFields when asked.
std::vector<nlohmann::ordered_json> flatten_issues_for_json(const std::vector<tallow::model::Issue>& issues,
                                                            bool include_custom_fields) {
  std::vector<nlohmann::ordered_json> out;
  out.reserve(issues.size());
  for (const auto& issue : issues) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["idReadable"] = issue.id_readable;
    row["summary"] = issue.summary;
    for (const auto& field : issue.custom_fields) {
      const auto& name = field.name;
      // The fixed keys are never overwritten by a field of the same name.
      if (name.empty() || name == "idReadable" || name == "summary" || name == "sprints" || name == "customFields")
        continue;
      // A repeated name keeps the first key's position and the last value.
      row[name] = tallow::output::custom_field_value_presentation(field);
    }
    row["sprints"] = tallow::json::to_value(issue.sprints);
    if (include_custom_fields) row["customFields"] = tallow::json::to_value(issue.custom_fields);
    out.push_back(std::move(row));
  }
  return out;
}

void run(const ListArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  auto [cfg, source] = spindle::Config::load_active(config, instance);
  auto client = cfg.client();

  std::string query;
  // A blank --query counts as absent and the filters are used instead; otherwise the query is sent
  // trimmed.
  if (args.query && !trim(*args.query).empty()) {
    query = std::string(trim(*args.query));
  } else {
    std::optional<std::string> board;
    // An empty configured board name means no board filter in the built query.
    if (!cfg.board_name.empty()) board = cfg.board_name;
    auto built = tallow::query::build_query(args.sprint, args.assignee, args.issue_type, board, args.include_resolved);
    // Invalid filter input comes back as error text and is thrown here, before any fetch.
    if (!built) throw std::runtime_error(built.error());
    query = std::move(*built);
  }
  platform::log::debug(kTarget, "issue query", {{"query", query}});

  std::vector<tallow::model::Issue> issues;
  // Auto-pagination runs only when neither --top nor --skip is given. Either one alone fetches a
  // single page, with the other left unset.
  if (!args.top && !args.skip) {
    issues = tallow::api::fetch_issues_all(client, query, tallow::api::page_size);
  } else {
    issues = platform::with_context("fetch issues page",
                                    [&] { return tallow::api::fetch_issues_page(client, query, args.top, args.skip); });
  }

  // Grouping happens after fetching, so with --top or --skip only the returned page is reordered;
  // JSON output sees the same order.
  apply_grouping(issues, args.group_by);

  if (args.json) {
    const auto rows = platform::with_context("serialize issues as JSON",
                                             [&] { return flatten_issues_for_json(issues, args.custom_fields); });
    presentation::print_pretty(rows, "serialize issues as JSON", presentation::WriteFailure::reported);
  } else {
    render_issues_table(issues);
  }
}

}  // namespace vorn::commands::list
