// The signed-in state of a browser, read from its session cookie and checked
// against the account's row on every request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/records.hpp"
#include "gantry/web/session.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/message.hpp"

namespace gantry::web {

// The session in the request's first Cookie header, when it opens.
std::optional<BrowserSession> read_session(const AppState& state, const platform::http::Headers& headers);

// The signed-in, active account whose session epoch still matches; nothing
// otherwise (a store failure is logged and counts as signed out).
platform::http::Task<std::optional<db::Account>> current_account(const AppState& state,
                                                             const platform::http::Headers& headers);
std::optional<std::int64_t> pending_account_id(const AppState& state, const platform::http::Headers& headers);
// The session's return path when is_safe_local_path accepts it.
std::optional<std::string> pending_return_to(const AppState& state, const platform::http::Headers& headers);

platform::http::Response seal_and_redirect(const AppState& state, const BrowserSession& session,
                                           std::string location);
// Signed in as account_id with that epoch; to return_to, else "/account".
platform::http::Response resume_signed_in(const AppState& state, std::int64_t account_id, std::int64_t session_epoch,
                                          const std::optional<std::string>& return_to);
// The page with its Set-Cookie replaced by the sealed session.
platform::http::Response reseal(const AppState& state, const BrowserSession& session,
                                platform::http::Response response);

bool is_plausible_email(std::string_view text);

}  // namespace gantry::web
