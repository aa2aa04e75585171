// Projects, found by their short name, and the values of a project's State
// field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/project.hpp"

namespace tallow::api {

inline constexpr std::string_view project_fields = "id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";

// Every project, across pages of 100.
std::vector<model::Project> list_projects(const Client& client);
// The first project whose short name equals the text byte for byte; else
// ApiError::Invalid "project '<name>' not found". Reads the whole list.
model::Project get_project(const Client& client, std::string_view short_name);
std::string resolve_project_id(const Client& client, std::string_view short_name);
// The values of the first custom field named exactly "State" that has a
// bundle with values; empty when there is none.
std::vector<model::BundleValue> list_project_states(const Client& client, std::string_view short_name);

}  // namespace tallow::api
