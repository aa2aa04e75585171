// A project's VCS integration processors, read from its integration settings.
#pragma once

#include <optional>
#include <string>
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

// How an unchanged processor is written back: {"id"} plus "$type" when known.
Json processor_ref(const model::VcsProcessor& processor);

// The values a processor body carries; an absent one is not sent.
struct VcsProcessorValues {
  std::optional<std::string> type;
  std::optional<std::string> server_id;
  std::optional<std::string> path;
  std::optional<std::string> branch_spec;
  std::optional<bool> enabled;
};
// "$type", "server" {"id"}, "path", "branchSpecification", "enabled", in
// this order, each only when given.
Json build_vcs_processor_body(const VcsProcessorValues& values);

// Replaces the project's whole processor list (sent once); the processors
// YouTrack answers with, as JSON objects.
std::vector<Json> post_vcs_integration_settings(const Client& client, std::string_view project_id,
                                                const std::vector<Json>& processors);

// A Gitea processor on the configured VCS server with that URL (trailing '/'
// ignored), appended to the project's list; the new processor as returned.
model::VcsProcessor create_project_vcs_processor(const Client& client, std::string_view short_name,
                                                 std::string_view server_url, const std::string& path,
                                                 const std::optional<std::string>& branch_spec,
                                                 std::optional<bool> enabled);
// The given settings of one processor changed, the others written back as
// they are. The processor returned must carry every value given; one that
// does not fails with ApiError::Invalid, although YouTrack took the write.
model::VcsProcessor update_project_vcs_processor(const Client& client, std::string_view short_name,
                                                 std::string_view processor_id, std::optional<bool> enabled,
                                                 const std::optional<std::string>& path,
                                                 const std::optional<std::string>& branch_spec);
// The list written back without the processor; still returned: ApiError::Invalid.
void delete_project_vcs_processor(const Client& client, std::string_view short_name, std::string_view processor_id);

}  // namespace tallow::api
