// Users and the server's version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/server.hpp"
#include "tallow/model/user.hpp"

namespace tallow::api {

inline constexpr std::string_view user_fields = "id,login,fullName,email,banned";

model::User get_user_me(const Client& client);
model::User get_user(const Client& client, std::string_view login);
// One request with $top; the query only when it is not empty.
std::vector<model::User> list_users(const Client& client, const std::optional<std::string>& query, std::uint32_t top);
model::ServerConfig get_server_config(const Client& client);

}  // namespace tallow::api
