#include "commands/search/search.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/issue.hpp"

namespace vorn::commands::search {

void run(const cli::SearchArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  auto [cfg, source] = spindle::Config::load_active(config, instance);
  auto client = cfg.client();
  auto query = fmt::format("{}", fmt::join(args.query, " "));
  auto issues = platform::with_context("search", [&] {
    return args.top ? tallow::api::fetch_issues_page(client, query, args.top, std::nullopt)
                    : tallow::api::fetch_issues(client, query);
  });
  if (args.json) {
    fmt::print("{}\n", tallow::json::to_pretty(issues));
  } else if (issues.empty()) {
    fmt::print("No issues match `{}`.\n", query);
  } else {
    for (const auto& issue : issues) fmt::print("{}\t{}\n", issue.id_readable, issue.summary);
  }
}

}  // namespace vorn::commands::search
