#include "tallow/api/users.hpp"
#include "tallow/json/record.hpp"
#include "marrow/tools/bodies.hpp"

namespace marrow::tools::users {

namespace {
constexpr std::uint32_t default_user_count = 100;
}

ToolResult get_current_user(const ToolCall& call, NoArgs) {
  return json(tallow::json::to_value(tallow::api::get_user_me(call.yt())));
}

ToolResult list_users(const ToolCall& call, ListUsersArgs args) {
  return json(tallow::json::to_value(
      tallow::api::list_users(call.yt(), args.query, args.top.value_or(default_user_count))));
}

ToolResult get_user(const ToolCall& call, GetUserArgs args) {
  // An empty, "." or ".." login would name the user list or another resource.
  if (auto refused = refuse_bad_id("login", args.login)) return std::unexpected(std::move(*refused));
  return json(tallow::json::to_value(tallow::api::get_user(call.yt(), args.login)));
}

}  // namespace marrow::tools::users
