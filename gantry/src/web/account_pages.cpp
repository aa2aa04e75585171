#include "gantry/web/account_pages.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>

#include "gantry/db.hpp"
#include "gantry/passwords.hpp"
#include "gantry/store.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/calls.hpp"
#include "gantry/web/responses.hpp"
#include "gantry/web/second_factor.hpp"
#include "platform/error.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/readers.hpp"
#include "platform/log/log.hpp"

namespace gantry::web {

namespace {

namespace http = platform::http;
using http::Request;
using http::Response;
using http::Task;
using http::Work;

using detail::attempt;

constexpr std::string_view kTarget = "gantry::web::accounts";
constexpr std::string_view kBadCredentials = "Incorrect email or password.";

// The named fields of a form, all required, or the reader's refusal.
template <std::size_t N>
Task<std::expected<std::array<std::string, N>, http::Rejection>> form_fields(Request& request,
                                                                             const std::array<const char*, N>& names) {
  auto form = co_await http::read_form(request);
  if (!form) co_return std::unexpected(form.error());
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto value = form->required(names[i]);
    if (!value) co_return std::unexpected(value.error());
    out[i] = std::move(*value);
  }
  co_return out;
}

Task<Response> signup(const SharedState& state, Request& request) {
  auto fields = co_await form_fields<3>(request, {"email", "password", "password_confirm"});
  if (!fields) co_return fields.error().response();
  const auto& [raw_email, password, confirm] = *fields;
  const std::string email = db::normalize_email(raw_email);
  if (!is_plausible_email(email)) co_return signup_page(400, "Enter a valid email address.");
  if (!password::long_enough(password))
    co_return signup_page(400,
                          fmt::format("Your password must be at least {} characters.", password::MIN_PASSWORD_LENGTH));
  if (password != confirm) co_return signup_page(400, "The two passwords do not match.");
  const bool is_admin = state->config.admin_email && *state->config.admin_email == email;

  auto hash = co_await attempt(Work::hashing, [&] { return password::hash_password(password); });
  if (!hash) co_return internal_error("hashing password", hash.error());
  auto created =
      co_await attempt(Work::store, [&] { return db::create_account_if_free(state->pool, email, *hash, is_admin); });
  // A store that cannot write is a server failure, not a taken address.
  if (!created) co_return internal_error("creating account", created.error());
  if (!*created) {
    platform::log::warn(kTarget, "creating account failed", {{"error", "the address already has an account"}});
    co_return signup_page(409, "That email cannot be used. If you already have an account, sign in instead.");
  }
  const db::Account& account = **created;
  platform::log::info(kTarget, "local account created", {{"account_id", account.id}, {"is_admin", is_admin}});
  const BrowserSession session{pending_return_to(*state, request.headers), account.id, account.session_epoch,
                               std::nullopt};
  co_return seal_and_redirect(*state, session, "/totp/enrol");
}

Task<Response> login(const SharedState& state, Request& request) {
  auto fields = co_await form_fields<2>(request, {"email", "password"});
  if (!fields) co_return fields.error().response();
  const auto& [raw_email, password] = *fields;
  const auto return_to = pending_return_to(*state, request.headers);
  const std::string email = db::normalize_email(raw_email);

  auto account = co_await attempt(Work::store, [&] { return db::get_account_by_email(state->pool, email); });
  if (!account) co_return internal_error("loading account", account.error());
  if (!*account) {
    platform::log::info(kTarget, "sign-in refused: no such account");
    co_return login_page(401, std::string(kBadCredentials));
  }
  const db::Account& found = **account;
  const std::int64_t id = found.id;
  // Claimed before the password is checked: a refused attempt is not checked
  // and does not count.
  auto claim = co_await attempt(Work::store, [&] { return db::claim_signin_attempt(state->pool, id, db::now_unix_ms()); });
  if (!claim) co_return internal_error("claiming sign-in attempt", claim.error());
  if (!claim->allowed) co_return too_many_attempts(id, claim->blocked_until, login_page);
  auto matches = co_await attempt(Work::hashing, [&] { return password::verify_password(password, found.password_hash); });
  if (!matches || !*matches) {
    platform::log::info(kTarget, "sign-in refused: wrong password", {{"account_id", id}});
    auto recorded = co_await attempt(Work::store, [&] {
      db::record_signin_failure(state->pool, id, db::now_unix_ms());
      return true;
    });
    if (!recorded) co_return internal_error("recording failed sign-in", recorded.error());
    co_return login_page(401, std::string(kBadCredentials));
  }
  const bool signed_in = found.status == "active" && !found.totp_enrolled_at;
  // The password was right: either the sign-in ends here, or its claim gives
  // way to the second factor's own.
  auto settled = co_await attempt(Work::store, [&] {
    if (signed_in) db::reset_signin_failures(state->pool, id);
    else db::withdraw_signin_claim(state->pool, id, *claim);
    return true;
  });
  if (!settled) co_return internal_error("settling sign-in attempt", settled.error());
  if (found.status != "active") {
    platform::log::warn(kTarget, "sign-in refused: account is not active",
                        {{"account_id", id}, {"status", found.status}});
    co_return login_page(401, std::string(kBadCredentials));
  }
  if (signed_in) {
    platform::log::info(kTarget, "local account signed in", {{"account_id", id}});
    co_return seal_and_redirect(*state, {std::nullopt, id, found.session_epoch, std::nullopt},
                                return_to.value_or("/account"));
  }
  platform::log::info(kTarget, "password accepted; second factor required", {{"account_id", id}});
  reset_second_factor_failures(id);
  co_return seal_and_redirect(*state, {return_to, std::nullopt, 0, id}, "/totp/verify");
}

Task<Response> change_password(const SharedState& state, Request& request) {
  auto fields = co_await form_fields<3>(request, {"current_password", "new_password", "new_password_confirm"});
  if (!fields) co_return fields.error().response();
  const auto& [current, fresh, confirm] = *fields;
  auto account = co_await current_account(*state, request.headers);
  if (!account) co_return redirect_with_cookie("/login");
  auto matches = co_await attempt(Work::hashing, [&] { return password::verify_password(current, account->password_hash); });
  if (!matches || !*matches) {
    platform::log::info(kTarget, "password change refused: wrong current password", {{"account_id", account->id}});
    co_return co_await render_account(*state, *account, "", "Your current password is incorrect.", 400);
  }
  if (!password::long_enough(fresh))
    co_return co_await render_account(
        *state, *account, "",
        fmt::format("Your new password must be at least {} characters.", password::MIN_PASSWORD_LENGTH), 400);
  if (fresh != confirm)
    co_return co_await render_account(*state, *account, "", "The two new passwords do not match.", 400);
  auto hash = co_await attempt(Work::hashing, [&] { return password::hash_password(fresh); });
  if (!hash) co_return internal_error("hashing new password", hash.error());
  const std::int64_t id = account->id;
  // Whoever knew the old password is signed out everywhere; this browser is
  // signed in again at the new epoch.
  auto epoch =
      co_await attempt(Work::store, [&] { return db::change_password_and_end_sessions(state->pool, id, *hash); });
  if (!epoch) co_return internal_error("updating password", epoch.error());
  platform::log::info(kTarget, "password changed", {{"account_id", id}});
  Response page = co_await render_account(*state, *account, "Your password has been changed.", "", 200);
  if (page.status != 200) co_return page;
  co_return reseal(*state, {std::nullopt, id, *epoch, std::nullopt}, std::move(page));
}

Task<Response> delete_own_account(const SharedState& state, Request& request) {
  auto fields = co_await form_fields<1>(request, {"password"});
  if (!fields) co_return fields.error().response();
  auto account = co_await current_account(*state, request.headers);
  if (!account) co_return redirect_with_cookie("/login");
  auto matches =
      co_await attempt(Work::hashing, [&] { return password::verify_password((*fields)[0], account->password_hash); });
  if (!matches || !*matches) {
    platform::log::info(kTarget, "account deletion refused: wrong password", {{"account_id", account->id}});
    co_return co_await render_account(*state, *account, "", "Enter your current password to delete your account.", 400);
  }
  const std::int64_t id = account->id;
  auto deleted = co_await attempt(Work::store, [&] { return db::delete_account(state->pool, id); });
  if (!deleted) co_return internal_error("deleting account", deleted.error());
  state->upstream->end_account(id);
  platform::log::info(kTarget, "account deleted", {{"account_id", id}});
  co_return redirect_clearing_cookie("/login");
}

}  // namespace

Response login_page(std::uint16_t status, std::string error) { return render(status, LoginTemplate{std::move(error)}); }

Response signup_page(std::uint16_t status, std::string error) {
  return render(status, SignupTemplate{std::move(error), password::MIN_PASSWORD_LENGTH});
}

Task<Response> render_account(const AppState& state, const db::Account& account, std::string notice, std::string error,
                              std::uint16_t status) {
  const std::int64_t id = account.id;
  auto unused = co_await attempt(Work::store, [&] { return db::count_unused_recovery_codes(state.pool, id); });
  if (!unused) co_return internal_error("counting recovery codes", unused.error());
  auto connected = co_await attempt(Work::store, [&] { return state.upstream->is_connected(state.pool, id); });
  if (!connected) co_return internal_error("checking upstream connection", connected.error());
  co_return render(status, AccountTemplate{account.email, account.is_admin, account.totp_enrolled_at.has_value(),
                                           *unused, *connected, std::string(state.upstream->settings_path()),
                                           password::MIN_PASSWORD_LENGTH, std::move(notice), std::move(error)});
}

void add_account_routes(http::Router& router, const SharedState& state) {
  router.get("/signup", [](Request&) -> Task<Response> { co_return signup_page(200, ""); });
  router.post("/signup", [state](Request& r) { return signup(state, r); });
  router.get("/login", [state](Request& r) -> Task<Response> {
    auto account = co_await current_account(*state, r.headers);
    if (account) co_return co_await render_account(*state, *account, "", "", 200);
    co_return login_page(200, "");
  });
  router.post("/login", [state](Request& r) { return login(state, r); });
  router.post("/logout", [](Request&) -> Task<Response> {
    platform::log::info(kTarget, "browser session ended");
    co_return redirect_clearing_cookie("/login");
  });
  router.get("/account", [state](Request& r) -> Task<Response> {
    auto account = co_await current_account(*state, r.headers);
    if (!account) co_return redirect_with_cookie("/login");
    co_return co_await render_account(*state, *account, "", "", 200);
  });
  router.post("/account/password", [state](Request& r) { return change_password(state, r); });
  router.post("/account/delete", [state](Request& r) { return delete_own_account(state, r); });
}

}  // namespace gantry::web
