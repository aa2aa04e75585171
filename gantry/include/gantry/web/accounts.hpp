// The signed-in state of a browser, read from its session cookie and checked
// against the account's row on every request.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/records.hpp"
#include "gantry/web/session.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/message.hpp"

namespace gantry::web {

// How long a session is honoured after it was issued: a sign-in, and a
// password accepted while its second factor is outstanding.
inline constexpr std::int64_t kSignedInLifetime = 30 * 24 * 3600;
inline constexpr std::int64_t kPendingLifetime = 10 * 60;

// The session among the request's Cookie fields that opens; none when two
// different ones do.
std::optional<BrowserSession> read_session(const AppState& state, const platform::http::Headers& headers);

// The signed-in, active account whose session epoch still matches; nothing
// otherwise (a store failure is logged and counts as signed out).
platform::http::Task<std::optional<db::Account>> current_account(const AppState& state,
                                                             const platform::http::Headers& headers);
std::optional<std::int64_t> pending_account_id(const AppState& state, const platform::http::Headers& headers);
// The whole pending session (pending_account_id set, not expired), for the
// epoch its password was accepted at.
std::optional<BrowserSession> pending_session(const AppState& state, const platform::http::Headers& headers);
// The session's return path when is_safe_local_path accepts it.
std::optional<std::string> pending_return_to(const AppState& state, const platform::http::Headers& headers);

// Sessions are stamped with their time of issue here, when they have none.
platform::http::Response seal_and_redirect(const AppState& state, const BrowserSession& session,
                                           std::string location);
// Signed in as account_id with that epoch; to return_to, else "/account".
// device_generation: the sign-in's password came with that device cookie.
platform::http::Response resume_signed_in(const AppState& state, std::int64_t account_id, std::int64_t session_epoch,
                                          const std::optional<std::string>& return_to,
                                          std::optional<std::int64_t> device_generation = std::nullopt);
// The page with its Set-Cookie replaced by the sealed session.
platform::http::Response reseal(const AppState& state, const BrowserSession& session,
                                platform::http::Response response);

bool is_plausible_email(std::string_view text);

// A step refused by a back-off (an account's, or an address's without one):
// the text saying when to try again and the seconds of Retry-After. Logs the
// refusal.
struct BackOffNotice {
  std::int64_t seconds = 0;
  std::string message;
};
BackOffNotice back_off_notice(std::optional<std::int64_t> account_id, std::int64_t blocked_until_ms);

// The page that `page` makes with status 429 and that text, and Retry-After.
platform::http::Response too_many_attempts(
    std::optional<std::int64_t> account_id, std::int64_t blocked_until_ms,
    const std::function<platform::http::Response(std::uint16_t, std::string)>& page);

// A password step the hashing queue turned away: the text saying when to try
// again (its status and Retry-After are the refusal's). Logs the refusal.
BackOffNotice crowded_notice(const platform::http::Crowded& crowded);
// The page that `page` makes with the refusal's status and text, and Retry-After.
platform::http::Response crowded_page(const platform::http::Crowded& crowded,
                                      const std::function<platform::http::Response(std::uint16_t, std::string)>& page);

// The current password asked again by a signed-in form (a password change, a
// deletion, replacing the second factor): a copied cookie must not make it
// cheaper to guess than at sign-in, so it is claimed against the account's
// back-off first, a wrong one counts, and a right one's claim is withdrawn.
// A session signed in with a device cookie at the account's current
// generation is counted on the device count instead, as its sign-in was, so
// that strangers' failures at sign-in do not hold its owner back.
// A failure of the store or the hasher is the internal-error page. Held
// back too, its claim withdrawn, when the hashing queue turns it away.
// No password at all (the form had no such field) is wrong and counts
// nothing: the form is answered again, asking for it.
enum class PasswordStep { right, wrong, held_back };
struct CheckedPassword {
  PasswordStep step = PasswordStep::wrong;
  std::int64_t blocked_until_ms = 0;                // when held back by the back-off
  std::optional<platform::http::Crowded> crowded;  // when held back by the hashing queue
  bool absent = false;                              // wrong because none was given
  bool device = false;                              // counted on the device count
};
platform::http::Task<std::expected<CheckedPassword, platform::http::Response>> check_password_again(
    const AppState& state, const db::Account& account, std::optional<std::string> password,
    const platform::http::Request& request);
// too_many_attempts, or crowded_page, for a held-back step.
platform::http::Response too_many_attempts(
    std::int64_t account_id, const CheckedPassword& checked,
    const std::function<platform::http::Response(std::uint16_t, std::string)>& page);

}  // namespace gantry::web
