// The `list` command: filtered issue search, grouped and shown as a table or
// as flattened JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.hpp"

namespace tallow::model {
struct Issue;
}

namespace vorn::commands::list {

void run(const cli::ListArgs& args, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

// The number after the last '-' (an optional '+' accepted); 0 when missing or
// not a 64-bit decimal.
std::uint64_t issue_number(std::string_view id_readable);
// The part before the last '-', or the whole id.
std::string_view project_prefix(std::string_view id_readable);
// "project": stable sort by prefix (bytes), then number; "none": unchanged.
void apply_grouping(std::vector<tallow::model::Issue>& issues, cli::ListGroupBy group_by);
void render_issues_table(const std::vector<tallow::model::Issue>& issues);
std::vector<nlohmann::ordered_json> flatten_issues_for_json(const std::vector<tallow::model::Issue>& issues,
                                                            bool include_custom_fields);

}  // namespace vorn::commands::list
