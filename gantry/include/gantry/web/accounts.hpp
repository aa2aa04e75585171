// The signed-in state of a browser, read from its session cookie and checked
// against the account's row on every request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/records.hpp"
#include "gantry/web/session.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/message.hpp"

namespace gantry::web {

// How long a session is honoured after it was issued: a sign-in, and a
// password accepted while its second factor is outstanding.
inline constexpr std::int64_t kSignedInLifetime = 30 * 24 * 3600;
inline constexpr std::int64_t kPendingLifetime = 10 * 60;

// The session in the request's first Cookie header, when it opens.
std::optional<BrowserSession> read_session(const AppState& state, const platform::http::Headers& headers);

// The signed-in, active account whose session epoch still matches; nothing
// otherwise (a store failure is logged and counts as signed out).
platform::http::Task<std::optional<db::Account>> current_account(const AppState& state,
                                                             const platform::http::Headers& headers);
std::optional<std::int64_t> pending_account_id(const AppState& state, const platform::http::Headers& headers);
// The session's return path when is_safe_local_path accepts it.
std::optional<std::string> pending_return_to(const AppState& state, const platform::http::Headers& headers);

// Sessions are stamped with their time of issue here, when they have none.
platform::http::Response seal_and_redirect(const AppState& state, const BrowserSession& session,
                                           std::string location);
// Signed in as account_id with that epoch; to return_to, else "/account".
platform::http::Response resume_signed_in(const AppState& state, std::int64_t account_id, std::int64_t session_epoch,
                                          const std::optional<std::string>& return_to);
// The page with its Set-Cookie replaced by the sealed session.
platform::http::Response reseal(const AppState& state, const BrowserSession& session,
                                platform::http::Response response);

bool is_plausible_email(std::string_view text);

// A sign-in step refused by the account's back-off: the page that `page`
// makes with status 429 and the text saying when to try again, and
// Retry-After in seconds.
platform::http::Response too_many_attempts(
    std::int64_t account_id, std::int64_t blocked_until_ms,
    const std::function<platform::http::Response(std::uint16_t, std::string)>& page);

}  // namespace gantry::web
