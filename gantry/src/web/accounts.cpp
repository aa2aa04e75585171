/*
 * Reads browser sessions from signed cookies and checks them against the account row, seals
 * sessions into cookies on redirects or pages, and builds the back-off and crowd notices for
 * sign-in pages. read_session underlies current_account, pending_session and pending_return_to.
 * stamped gives every sealed session its time of issue. check_password_again follows the sign-in
 * sequence for account actions: it takes a hashing place, claims an attempt in the store, checks
 * the hash, then either withdraws the claim or records a failure.
 */
#include "gantry/web/accounts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "gantry/db.hpp"
#include "gantry/passwords.hpp"
#include "gantry/store.hpp"
#include "gantry/web/responses.hpp"
#include "gantry/web/calls.hpp"
#include "platform/error.hpp"
#include "platform/http/blocking.hpp"
#include "platform/log/log.hpp"
#include "platform/text.hpp"

namespace gantry::web {

namespace {

namespace http = platform::http;
constexpr std::string_view kTarget = "gantry::web::accounts";

// Under 120 seconds the text is in seconds: 1 gives "1 second", 119 gives "119 seconds". From 120
// seconds it is in minutes rounded up: 121 gives (121+59)/60 = 3 minutes.
std::string wait_text(std::int64_t seconds) {
  return seconds < 120 ? fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s")
                       : fmt::format("{} minutes", (seconds + 59) / 60);
}

}  // namespace

std::optional<BrowserSession> read_session(const AppState& state, const http::Headers& headers) {
  // Values that do not verify are someone else's junk and are passed over.
  // Two that verify and differ are a session planted beside the browser's
  // own (from a sibling host): which one is the owner's cannot be told, and
  // acting in the wrong account is worse than being signed out.
  std::optional<BrowserSession> found;
  // Every cookie with the session name is looked at, not only the first.
  for (const auto& value : request_cookies(headers, kSessionCookie)) {
    auto session = BrowserSession::open(state.signer, value);
    if (!session) continue;
    // Duplicates that verify and are equal are accepted. Only differing ones refuse the request.
    if (found && *found != *session) {
      platform::log::warn(kTarget, "session rejected: the request carries two different sessions");
      return std::nullopt;
    }
    found = std::move(*session);
  }
  return found;
}

http::Task<std::optional<db::Account>> current_account(const AppState& state, const http::Headers& headers) {
  const auto session = read_session(state, headers);
  if (!session || !session->account_id) co_return std::nullopt;
  const std::int64_t id = *session->account_id;
  // A copied cookie is worth a bounded time; one from before sessions carried
  // their age has none to show.
  const auto age = session->age(db::now_unix());
  // A session with a time of issue that yields no age is refused here. One with no time of issue
  // also has no age, and is refused below with the lifetime message.
  if (session->issued_at && !age) {
    platform::log::warn(kTarget, "session rejected: its time of issue is not a valid one", {{"account_id", id}});
    co_return std::nullopt;
  }
  if (!age || *age > kSignedInLifetime) {
    platform::log::warn(kTarget, "session rejected: signed in more than 30 days ago", {{"account_id", id}});
    co_return std::nullopt;
  }
  std::optional<db::Account> account;
  // A store failure is logged and the browser is treated as signed out, not given an error page.
  try {
    account = co_await http::blocking(http::Work::store, [&] { return db::get_account_by_id(state.pool, id); });
  } catch (const std::exception& error) {
    platform::log::error(kTarget, "loading session account", {{"error", detail::display(error)}});
    co_return std::nullopt;
  }
  if (!account) {
    platform::log::warn(kTarget, "session rejected: unknown account", {{"account_id", id}});
    co_return std::nullopt;
  }
  // The status must be exactly "active"; any other value signs the browser out.
  if (account->status != "active") {
    platform::log::warn(kTarget, "session rejected: account is not active",
                        {{"account_id", id}, {"status", account->status}});
    co_return std::nullopt;
  }
  // A password change or forced logout moves the row's epoch, so every cookie sealed at an older
  // epoch stops working.
  if (account->session_epoch != session->session_epoch) {
    platform::log::warn(kTarget, "session rejected: superseded by a newer session epoch (forced logout)",
                        {{"account_id", id}});
    co_return std::nullopt;
  }
  co_return account;
}

// Accepts only a session waiting for the second factor, bounded by kPendingLifetime. It does no
// store lookup, and a session without an age is refused.
std::optional<BrowserSession> pending_session(const AppState& state, const http::Headers& headers) {
  auto session = read_session(state, headers);
  if (!session || !session->pending_account_id) return std::nullopt;
  const auto age = session->age(db::now_unix());
  if (!age || *age > kPendingLifetime) {
    platform::log::warn(kTarget, "second-factor session rejected: password accepted more than 10 minutes ago",
                        {{"account_id", *session->pending_account_id}});
    return std::nullopt;
  }
  return session;
}

std::optional<std::int64_t> pending_account_id(const AppState& state, const http::Headers& headers) {
  const auto session = pending_session(state, headers);
  if (!session) return std::nullopt;
  return session->pending_account_id;
}

std::optional<std::string> pending_return_to(const AppState& state, const http::Headers& headers) {
  const auto session = read_session(state, headers);
  // A return_to that fails is_safe_local_path is dropped, so resume_signed_in then redirects to
  // "/account".
  if (!session || !session->return_to || !is_safe_local_path(*session->return_to)) return std::nullopt;
  return session->return_to;
}

namespace {

// An existing stamp is kept, so resealing a session never moves its time of issue, and lifetime
// checks still count from the first sealing.
BrowserSession stamped(BrowserSession session) {
  if (!session.issued_at) session.issued_at = db::now_unix();
  return session;
}

}  // namespace

http::Response seal_and_redirect(const AppState& state, const BrowserSession& session, std::string location) {
  auto token = stamped(session).seal(state.signer);
  // If sealing fails, the answer is a server error with no cookie and no redirect.
  if (!token) return internal_error("sealing session", token.error());
  return redirect_with_cookie(std::move(location), *token);
}

http::Response resume_signed_in(const AppState& state, std::int64_t account_id, std::int64_t session_epoch,
                                const std::optional<std::string>& return_to,
                                std::optional<std::int64_t> device_generation) {
  // A signed-in session carries no pending account and no return_to. return_to only chooses where
  // the redirect goes.
  BrowserSession session{std::nullopt, account_id, session_epoch, std::nullopt};
  session.device_generation = device_generation;
  return seal_and_redirect(state, session, return_to ? *return_to : "/account");
}

http::Response reseal(const AppState& state, const BrowserSession& session, http::Response response) {
  auto token = stamped(session).seal(state.signer);
  if (!token) return internal_error("sealing session", token.error());
  // The cookie is set on whatever response is passed in, error pages included.
  response.headers.set("Set-Cookie", session_set_cookie(*token));
  return response;
}

bool is_plausible_email(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos) return false;
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || text.ends_with('.')) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = platform::text::decode_utf8(text, i);
    if (ch.valid() && platform::text::is_white_space(ch.code_point)) return false;
    i += ch.length;
  }
  return true;
}

BackOffNotice back_off_notice(std::optional<std::int64_t> account_id, std::int64_t blocked_until_ms) {
  // Rounded up to whole seconds, at least 1: a block ending 1500 ms from now gives (1500+999)/1000
  // = 2, and one already past gives 1.
  const std::int64_t seconds = std::max<std::int64_t>(1, (blocked_until_ms - db::now_unix_ms() + 999) / 1000);
  // Unknown addresses come with no id, so they are logged without one.
  if (account_id)
    platform::log::warn(kTarget, "sign-in refused: too many failed attempts",
                        {{"account_id", *account_id}, {"retry_after_s", seconds}});
  else
    platform::log::warn(kTarget, "sign-in refused: too many failed attempts", {{"retry_after_s", seconds}});
  // The text is the same with or without an account, so an unknown address gets the same page as a
  // known one.
  return {seconds,
          fmt::format("Too many failed sign-in attempts for this account. Try again in {}.", wait_text(seconds))};
}

http::Response too_many_attempts(std::optional<std::int64_t> account_id, std::int64_t blocked_until_ms,
                                 const std::function<http::Response(std::uint16_t, std::string)>& page) {
  BackOffNotice notice = back_off_notice(account_id, blocked_until_ms);
  // page renders the caller's own form (login, signup) with status 429 and the message.
  http::Response answer = page(429, std::move(notice.message));
  answer.headers.set("Retry-After", std::to_string(notice.seconds));
  return answer;
}

BackOffNotice crowded_notice(const http::Crowded& crowded) {
  // retry_after's count is used as the seconds for both the text and Retry-After.
  const std::int64_t seconds = crowded.retry_after.count();
  platform::log::warn(kTarget, "password step refused: too many password checks waiting",
                      {{"own_client", crowded.own_client}, {"retry_after_s", seconds}});
  const std::string when = wait_text(seconds);
  return {seconds, crowded.own_client
                       ? fmt::format("Too many password checks from your network are waiting. Try again in {}.", when)
                       : fmt::format("The server is busy checking other passwords. Try again in {}.", when)};
}

http::Response crowded_page(const http::Crowded& crowded,
                            const std::function<http::Response(std::uint16_t, std::string)>& page) {
  BackOffNotice notice = crowded_notice(crowded);
  // The status comes from crowded.status(), not a fixed 429.
  http::Response answer = page(crowded.status(), std::move(notice.message));
  answer.headers.set("Retry-After", std::to_string(notice.seconds));
  return answer;
}

http::Response too_many_attempts(std::int64_t account_id, const CheckedPassword& checked,
                                 const std::function<http::Response(std::uint16_t, std::string)>& page) {
  // A crowd refusal takes precedence over any stored block time.
  if (checked.crowded) return crowded_page(*checked.crowded, page);
  return too_many_attempts(account_id, checked.blocked_until_ms, page);
}

http::Task<std::expected<CheckedPassword, http::Response>> check_password_again(const AppState& state,
                                                                               const db::Account& account,
                                                                               std::optional<std::string> password,
                                                                               const http::Request& request) {
  using detail::attempt;
  // A missing password is answered as wrong with absent set. No claim is made and nothing is
  // counted.
  if (!password) co_return CheckedPassword{.step = PasswordStep::wrong, .absent = true};
  const std::int64_t id = account.id;
  const auto session = read_session(state, request.headers);
  // The device counter is used only when this browser's signed-in session is for this account and
  // its device generation matches the row. A cookie from before a password change falls back to
  // the account counter.
  const bool device = session && session->account_id == id && session->device_generation &&
                      *session->device_generation == account.device_generation;
  const auto counter = device ? db::SigninCounter::device : db::SigninCounter::account;
  // A crowd is turned away before its claims reach the store.
  auto place = detail::hashing_place(request);
  // The place is taken before the claim, so a crowd is held back with no store work.
  if (!place) co_return CheckedPassword{.step = PasswordStep::held_back, .crowded = place.error(), .device = device};
  auto claim = co_await attempt(http::Work::store,
                                [&] { return db::claim_signin_attempt(state.pool, id, db::now_unix_ms(), counter); });
  if (!claim) co_return std::unexpected(internal_error("claiming sign-in attempt", claim.error()));
  // A blocked claim is neither hashed nor counted again.
  if (!claim->allowed)
    co_return CheckedPassword{.step = PasswordStep::held_back, .blocked_until_ms = claim->blocked_until, .device = device};
  auto matches =
      co_await detail::hash_for(*place, [&] { return password::verify_password(*password, account.password_hash); });
  const bool right = matches && *matches;
  // Turned away unchecked: the claim no longer counts, as at sign-in.
  const bool crowded = !matches && matches.error().crowded;
  // A right password or a crowded check withdraws the claim; only a wrong password records a
  // failure. Unlike sign-in, a right password here does not reset the failure count.
  auto settled = co_await attempt(http::Work::store, [&] {
    if (right || crowded) db::withdraw_signin_claim(state.pool, id, *claim);
    else db::record_signin_failure(state.pool, id, db::now_unix_ms(), counter);
    return true;
  });
  if (!settled) co_return std::unexpected(internal_error("settling sign-in attempt", settled.error()));
  if (crowded)
    co_return CheckedPassword{.step = PasswordStep::held_back, .crowded = matches.error().crowded, .device = device};
  co_return CheckedPassword{.step = right ? PasswordStep::right : PasswordStep::wrong, .device = device};
}

}  // namespace gantry::web
