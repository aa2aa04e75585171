/*
 * Finds projects by short name and reads a project's State values. Every lookup lists all projects
 * and scans them for an exact, case-sensitive short-name match, raising an invalid-request error
 * when none is found. list_project_states then reads that project's custom-field settings and
 * decodes the values of its State bundle.
 */
#include "tallow/api/projects.hpp"

#include <fmt/format.h>

#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"
#include "tallow/json/record.hpp"

namespace tallow::api {

std::vector<model::Project> list_projects(const Client& client) {
  return fetch_all_pages<model::Project>(client, fmt::format("/api/admin/projects?fields={}", project_fields));
}

model::Project get_project(const Client& client, std::string_view short_name) {
  for (auto& project : list_projects(client)) {
    // The project is moved out of the temporary list, which is destroyed once the loop ends.
    if (project.short_name == short_name) return std::move(project);
  }
  raise(ApiError::invalid(fmt::format("project '{}' not found", short_name)));
}

std::string resolve_project_id(const Client& client, std::string_view short_name) {
  return get_project(client, short_name).id;
}

std::vector<model::BundleValue> list_project_states(const Client& client, std::string_view short_name) {
  const model::Project project = get_project(client, short_name);
  const auto fields = client.get_json<std::vector<Json>>(
      fmt::format("/api/admin/projects/{}/customFields?fields={}", path_segment(project.id),
                  "field(name),bundle(values(name,description,isResolved))"));
  // Only the first field named exactly "State" with a well-formed bundle counts. Malformed entries
  // are skipped, and finding no match returns an empty list rather than an error.
  for (const auto& element : fields) {
    if (!element.is_object()) continue;
    const auto field = element.find("field");
    if (field == element.end() || !field->is_object()) continue;
    const auto name = field->find("name");
    if (name == field->end() || *name != "State") continue;
    const auto bundle = element.find("bundle");
    if (bundle == element.end() || !bundle->is_object()) continue;
    const auto values = bundle->find("values");
    if (values == bundle->end() || !values->is_array()) continue;

    std::vector<model::BundleValue> states;
    states.reserve(values->size());
    for (const auto& value : *values) {
      auto state = json::decode_value<model::BundleValue>(value);
      // A single state value that fails to decode fails the whole call instead of being skipped.
      if (!state) raise(ApiError::invalid(fmt::format("decode state value: {}", state.error().message)));
      states.push_back(std::move(*state));
    }
    return states;
  }
  return {};
}

}  // namespace tallow::api
