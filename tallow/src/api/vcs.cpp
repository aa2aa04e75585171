#include "tallow/api/vcs.hpp"

#include <fmt/format.h>

#include "tallow/api/projects.hpp"

namespace tallow::api {

std::vector<Json> processors_from_project_json(const Json& project) {
  const Json* level = &project;
  for (const char* key : {"plugins", "vcsIntegrationSettings", "processors"}) {
    if (!level->is_object()) return {};
    const auto it = level->find(key);
    if (it == level->end()) return {};
    level = &*it;
  }
  if (!level->is_array()) return {};
  return level->get<std::vector<Json>>();
}

std::vector<model::VcsProcessor> list_project_vcs_processors(const Client& client, std::string_view short_name) {
  const auto project = get_project(client, short_name);
  const Json settings = client.get_json_value(
      fmt::format("/api/admin/projects/{}?fields=plugins(vcsIntegrationSettings(processors({})))",
                  path_segment(project.id), vcs_processor_fields));
  std::vector<model::VcsProcessor> out;
  for (const auto& processor : processors_from_project_json(settings)) out.push_back(parse_vcs_processor(processor));
  return out;
}

model::VcsProcessor get_project_vcs_processor(const Client& client, std::string_view short_name,
                                              std::string_view processor_id) {
  for (auto& processor : list_project_vcs_processors(client, short_name))
    if (processor.id == processor_id) return std::move(processor);
  raise(ApiError::invalid(fmt::format("VCS processor '{}' not found on project '{}'", processor_id, short_name)));
}

}  // namespace tallow::api
