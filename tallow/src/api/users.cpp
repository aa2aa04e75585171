/*
 * Thin wrappers that each make one GET with a fixed field list: the current user, a user by login,
 * a filtered user list, and the server's version and build.
 */
#include "tallow/api/users.hpp"

#include <fmt/format.h>

namespace tallow::api {

model::User get_user_me(const Client& client) {
  return client.get_json<model::User>(fmt::format("/api/users/me?fields={}", user_fields));
}

model::User get_user(const Client& client, std::string_view login) {
  return client.get_json<model::User>(fmt::format("/api/users/{}?fields={}", path_segment(login), user_fields));
}

std::vector<model::User> list_users(const Client& client, const std::optional<std::string>& query, std::uint32_t top) {
  std::string path = fmt::format("/api/users?fields={}&$top={}", user_fields, top);
  // An empty query is treated like no query, so the list is then limited only by $top.
  if (query && !query->empty()) path += "&query=" + query_value(*query);
  return client.get_json<std::vector<model::User>>(path);
}

model::ServerConfig get_server_config(const Client& client) {
  return client.get_json<model::ServerConfig>("/api/config?fields=version,build");
}

}  // namespace tallow::api
