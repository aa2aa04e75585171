// The user tools: the caller, a user by login, a filtered list.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "tallow/api/users.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::users {
namespace {

// login is marked in_path, so it shows up in the prepared call's path_ids. dry_run exists only to
// meet ToolArgs; being read-only, the tool refuses `dry_run: true`.
struct GetUserArgs {
  std::string login;
  std::optional<bool> dry_run;
};

// An absent query is passed on as nullopt, and an absent top becomes default_user_count.
struct ListUsersArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::users

MARROW_ARGS(users, GetUserArgs, ARG(login, "User login to look up.").in_path(), DRY_HIDDEN);
MARROW_ARGS(users, ListUsersArgs, ARG(query, "Query string to filter users (matches login, full name, or email)."),
            ARG(top, "Maximum number of users to return (default 100)."), DRY_HIDDEN);

namespace marrow::tools::users {
namespace {

// Used only when top is omitted; an explicit 0 is passed to the API as given.
constexpr std::uint32_t default_user_count = 100;

// The NoArgs record is ignored. The authenticated user's record is written by json_of, so a
// ResultCap on this thread can turn an oversized answer into -32603.
ToolResult get_current_user(const ToolCall& call, NoArgs) {
  return json_of(tallow::api::get_user_me(call.yt()));
}

ToolResult list_users(const ToolCall& call, ListUsersArgs args) {
  return json_of(
      tallow::api::list_users(call.yt(), args.query, args.top.value_or(default_user_count)));
}

ToolResult get_user(const ToolCall& call, GetUserArgs args) {
  return json_of(tallow::api::get_user(call.yt(), args.login));
}

}  // namespace

// Appends the three entries in this order. Each define ties a tool's argument record to the body
// it decodes for.
void define_user_tools(Tools& out) {
  out.push_back(define<NoArgs, &get_current_user>({"get_current_user", WriteMode::ReadOnly,
      "Get the current authenticated user."}));
  out.push_back(define<ListUsersArgs, &list_users>({"list_users", WriteMode::ReadOnly,
      "List users, optionally filtered by a query string matching login, full name, or email."}));
  out.push_back(define<GetUserArgs, &get_user>({"get_user", WriteMode::ReadOnly,
      "Get a single user by login."}));
}

}  // namespace marrow::tools::users
