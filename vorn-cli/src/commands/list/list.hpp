// The `list` command: filtered issue search, grouped and shown as a table or
// as flattened JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace tallow::model {
struct Issue;
}

namespace vorn::commands::list {

enum class ListGroupBy { project, none };

struct ListArgs {
  std::optional<std::string> sprint;
  std::optional<std::string> assignee;
  std::optional<std::string> issue_type;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
  bool all = false;
  bool include_resolved = false;
  ListGroupBy group_by = ListGroupBy::project;
  bool custom_fields = false;
  bool json = false;
};

// Adds the options of `vorn list`.
void add_arguments(platform::cli::Command& command);

// Builds the arguments from the parse result of `list`.
std::expected<ListArgs, std::string> from_matches(const platform::cli::Matches& matches);

void run(const ListArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// The number after the last '-' (an optional '+' accepted); 0 when missing or
// not a 64-bit decimal.
std::uint64_t issue_number(std::string_view id_readable);
// The part before the last '-', or the whole id.
std::string_view project_prefix(std::string_view id_readable);
// "project": stable sort by prefix (bytes), then number; "none": unchanged.
void apply_grouping(std::vector<tallow::model::Issue>& issues, ListGroupBy group_by);
void render_issues_table(const std::vector<tallow::model::Issue>& issues);
std::vector<nlohmann::ordered_json> flatten_issues_for_json(const std::vector<tallow::model::Issue>& issues,
                                                            bool include_custom_fields);

}  // namespace vorn::commands::list
