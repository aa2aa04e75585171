/*
 * Runs `vorn search`. add_arguments declares one or more query words, an optional --top and
 * --json, and from_matches turns the parse result into SearchArgs. run loads the active
 * configuration, joins the words with single spaces into one query and fetches the matching
 * issues. They print either as JSON or as one tab-separated line per issue.
 */
#include "commands/search/search.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/issue.hpp"

namespace vorn::commands::search {

namespace pc = platform::cli;
using pc::Arg;

void add_arguments(pc::Command& c) {
  // .many() lets an unquoted multi-word query arrive as several values; run joins them back
  // together.
  add_args(c, {Arg::positional("query", "QUERY", "Free-text search; joined with spaces if multiple words")
                   .make_required()
                   .many(),
               u32_option("top", "top", "TOP", "Maximum number of issues to return"),
               json_flag("Emit JSON instead of a table")});
}

std::expected<SearchArgs, std::string> from_matches(const pc::Matches& m) {
  auto words = m.values("query");
  // The argument is already required, but an empty list still returns an error rather than build
  // SearchArgs with no query.
  if (words.empty()) return std::unexpected("the following required argument was not provided: query");
  return SearchArgs{std::move(words), number(m, "top"), m.flag("json")};
}

void run(const SearchArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  auto [cfg, source] = spindle::Config::load_active(config, instance);
  auto client = cfg.client();
  // For example, the words {"login", "bug"} become "login bug". A word quoted in the shell keeps
  // its inner spaces.
  auto query = fmt::format("{}", fmt::join(args.query, " "));
  auto issues = platform::with_context("search", [&] {
    // The test is whether --top was given, not its value, so --top 0 still takes the single-page
    // call. Without --top, fetch_issues is used.
    return args.top ? tallow::api::fetch_issues_page(client, query, args.top, std::nullopt)
                    : tallow::api::fetch_issues(client, query);
  });
  if (args.json) {
    presentation::print_pretty(issues, {}, presentation::WriteFailure::reported);
  } else if (issues.empty()) {
    fmt::print("No issues match `{}`.\n", query);
  } else {
    // The tab between the readable id and the summary keeps each line easy to split into two
    // columns.
    for (const auto& issue : issues) fmt::print("{}\t{}\n", issue.id_readable, issue.summary);
  }
}

}  // namespace vorn::commands::search
