/*
 * Lists, creates, updates and deletes a project's VCS processors. The server holds them only as
 * one array inside the project's VCS integration settings. So every change first reads the current
 * list, then rebuilds the whole array and posts it back in one write. Existing entries go back as
 * id/$type references, and the new or changed one goes as a full body. Because that write replaces
 * the list, each change checks the server's answer for its effect and raises ApiError when the
 * effect is missing.
 */
#include "tallow/api/vcs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/api/projects.hpp"

namespace tallow::api {

namespace {

// The type sent for every processor created here; an update keeps each processor's own type.
constexpr std::string_view kGiteaProcessor = "GiteaChangesProcessor";

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// Matches by URL alone after trailing slashes are dropped on both sides. The first matching server
// wins; when none matches, ApiError is raised instead of returning.
model::VcsServer find_vcs_server(const Client& client, std::string_view server_url) {
  const auto servers = fetch_all_pages<model::VcsServer>(client, "/api/admin/vcsServers?fields=id,url");
  for (const auto& server : servers)
    if (without_trailing_slashes(server.url) == without_trailing_slashes(server_url)) return server;
  raise(ApiError::invalid(fmt::format(
      "VCS server '{}' is not configured in YouTrack; add it under Administration > Integrations > VCS first",
      server_url)));
}

[[noreturn]] void processor_not_found(std::string_view processor_id, std::string_view short_name) {
  raise(ApiError::invalid(fmt::format("VCS processor '{}' not found on project '{}'", processor_id, short_name)));
}

}  // namespace

// Walks plugins, then vcsIntegrationSettings, then processors. A missing key, a level that is not
// an object, or an end that is not an array yields an empty list, not an error. So a project
// without the plugin looks like one with no processors.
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
  // Resolved first because the admin endpoint is addressed by the project's id, not its short
  // name.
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
  processor_not_found(processor_id, short_name);
}

// A reference carries only the id and, when known, $type, so existing processors are sent back
// without restating their settings.
Json processor_ref(const model::VcsProcessor& processor) {
  Json ref = Json::object();
  ref["id"] = processor.id;
  if (!processor.type.empty()) ref["$type"] = processor.type;
  return ref;
}

// Only fields holding a value are written, so unset settings stay out of the body entirely.
Json build_vcs_processor_body(const VcsProcessorValues& values) {
  Json body = Json::object();
  if (values.type) body["$type"] = *values.type;
  if (values.server_id) body["server"] = Json{{"id", *values.server_id}};
  if (values.path) body["path"] = *values.path;
  if (values.branch_spec) body["branchSpecification"] = *values.branch_spec;
  if (values.enabled) body["enabled"] = *values.enabled;
  return body;
}

std::vector<Json> post_vcs_integration_settings(const Client& client, std::string_view project_id,
                                                const std::vector<Json>& processors) {
  Json body = Json::object();
  body["processors"] = processors;
  const Json answer = as_api_error([&] {
    return client.post_json_value(fmt::format("/api/admin/projects/{}/plugins/vcsIntegrationSettings?fields=processors({})",
                                              path_segment(project_id), vcs_processor_fields),
                                  body);
  });
  // An answer that is not an object, or has no processors array, gives an empty list; callers then
  // report the processor as not returned.
  if (!answer.is_object()) return {};
  const auto it = answer.find("processors");
  if (it == answer.end() || !it->is_array()) return {};
  return it->get<std::vector<Json>>();
}


model::VcsProcessor create_project_vcs_processor(const Client& client, std::string_view short_name,
                                                 std::string_view server_url, const std::string& path,
                                                 const std::optional<std::string>& branch_spec,
                                                 std::optional<bool> enabled) {
  // Checked before any request, so a blank path costs no network call.
  if (platform::text::is_blank(path)) raise(ApiError::invalid("path is required"));
  const auto project = get_project(client, short_name);
  const auto server = find_vcs_server(client, server_url);
  // Listed before the write, so the new processor can be told apart afterwards as an id not seen
  // here.
  const auto existing = list_project_vcs_processors(client, short_name);

  std::vector<Json> list;
  for (const auto& p : existing) list.push_back(processor_ref(p));
  list.push_back(build_vcs_processor_body({.type = std::string(kGiteaProcessor),
                                           .server_id = server.id,
                                           .path = path,
                                           .branch_spec = branch_spec,
                                           .enabled = enabled}));

  // The first returned id missing from the earlier listing is taken as the new processor. Example:
  // existing ids a and b, answer a, b, c gives c.
  for (const auto& returned : post_vcs_integration_settings(client, project.id, list)) {
    auto processor = parse_vcs_processor(returned);
    if (std::ranges::none_of(existing, [&](const auto& p) { return p.id == processor.id; })) return processor;
  }
  raise(ApiError::invalid("processor was created but was not returned by the project"));
}

model::VcsProcessor update_project_vcs_processor(const Client& client, std::string_view short_name,
                                                 std::string_view processor_id, std::optional<bool> enabled,
                                                 const std::optional<std::string>& path,
                                                 const std::optional<std::string>& branch_spec) {
  const auto project = get_project(client, short_name);
  const auto existing = list_project_vcs_processors(client, short_name);
  // Checked up front, so an unknown id fails before the list is rewritten.
  if (std::ranges::none_of(existing, [&](const auto& p) { return p.id == processor_id; }))
    processor_not_found(processor_id, short_name);

  std::vector<Json> list;
  for (const auto& p : existing) {
    if (p.id != processor_id) {
      list.push_back(processor_ref(p));
      continue;
    }
    // Keeps the processor's own $type and id; the server and any unset setting are left out, so
    // only the given fields change.
    Json body = build_vcs_processor_body(
        {.type = p.type, .path = path, .branch_spec = branch_spec, .enabled = enabled});
    body["id"] = p.id;
    list.push_back(std::move(body));
  }

  for (const auto& returned : post_vcs_integration_settings(client, project.id, list)) {
    auto processor = parse_vcs_processor(returned);
    if (processor.id != processor_id) continue;
    // The whole list is replaced in one write, so a change YouTrack dropped
    // shows only in what it answers with.
    if ((enabled && processor.enabled != *enabled) || (path && processor.path != *path) ||
        (branch_spec && processor.branch_spec != *branch_spec)) {
      raise(ApiError::invalid(fmt::format(
          "VCS processor '{}' was not updated; the API accepted the request but the processor is unchanged",
          processor_id)));
    }
    // Only fields the caller gave are compared with the answer; the other settings are not
    // checked.
    return processor;
  }
  raise(ApiError::invalid(fmt::format("VCS processor '{}' was not returned after the update", processor_id)));
}

void delete_project_vcs_processor(const Client& client, std::string_view short_name, std::string_view processor_id) {
  const auto project = get_project(client, short_name);
  const auto existing = list_project_vcs_processors(client, short_name);
  if (std::ranges::none_of(existing, [&](const auto& p) { return p.id == processor_id; }))
    processor_not_found(processor_id, short_name);

  // The new list is the full list minus this id; deleting the only processor posts an empty array.
  std::vector<Json> list;
  for (const auto& p : existing)
    if (p.id != processor_id) list.push_back(processor_ref(p));

  // If the id still appears in the answer, the server ignored the removal; an answer without
  // processors counts as success.
  for (const auto& returned : post_vcs_integration_settings(client, project.id, list)) {
    if (parse_vcs_processor(returned).id == processor_id) {
      raise(ApiError::invalid(fmt::format(
          "VCS processor '{}' could not be removed via the API on this YouTrack; remove it from Administration > "
          "Projects > {} > VCS in the web UI",
          processor_id, short_name)));
    }
  }
}

}  // namespace tallow::api
