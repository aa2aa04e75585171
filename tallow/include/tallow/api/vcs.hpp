// A project's VCS integration processors, read from its integration settings.
#pragma once

#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/vcs.hpp"

namespace tallow::api {

inline constexpr std::string_view vcs_processor_fields =
    "id,$type,enabled,path,branchSpecification,committers,server(id,url)";

// Every processor of the project, in YouTrack's order; none dropped.
std::vector<model::VcsProcessor> list_project_vcs_processors(const Client& client, std::string_view short_name);
// The first processor with exactly that id; else ApiError::Invalid
// "VCS processor '<id>' not found on project '<short name>'".
model::VcsProcessor get_project_vcs_processor(const Client& client, std::string_view short_name,
                                              std::string_view processor_id);

// The array at plugins.vcsIntegrationSettings.processors; empty when a level
// is missing or is not what it should be.
std::vector<Json> processors_from_project_json(const Json& project);
inline model::VcsProcessor parse_vcs_processor(const Json& processor) { return model::read_vcs_processor(processor); }

}  // namespace tallow::api
