// The admin console: the account list with its per-account actions and the
// free-form settings, for accounts whose stored is_admin is true.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gantry/records.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"

namespace gantry::web::admin {

// 403, "Forbidden: administrator access is required."; every refusal of the
// guard looks the same, with or without a session.
platform::http::Response forbidden();

// Logs the context at ERROR (target gantry::web::admin) with the error's
// outermost message and answers 500 "Internal Server Error".
platform::http::Response internal_error(std::string_view context, std::string_view error);

// The signed-in, active administrator, or the finished 403 to return as is.
platform::http::Task<std::expected<db::Account, platform::http::Response>> require_admin(
    const AppState& state, const platform::http::Headers& headers);

// YYYY-MM-DD in UTC; outside the years -9999 through 9999, "1970-01-01".
std::string format_date(std::int64_t unix_seconds);

// GET /admin and GET /admin/accounts.
platform::http::Task<platform::http::Response> dashboard(const SharedState& state, platform::http::Request& request);

// The two dashboard paths, the five account actions and POST /admin/settings.
void add_admin_routes(platform::http::Router& router, const SharedState& state);

}  // namespace gantry::web::admin
