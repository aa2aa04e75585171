#include "gantry/web/account_pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "../sodium.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/passwords.hpp"
#include "gantry/store.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/calls.hpp"
#include "gantry/web/device.hpp"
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

// The sign-in back-off of addresses without an account, so that they are
// answered like an account's: the same 401s, then the same 429s on the same
// schedule. Held in memory and never in the database, so no stream of made-up
// addresses fills the disk; keyed by a keyed digest of the normalised address,
// so an entry is small whatever was typed, and no address is kept. A real
// account's back-off lives in its row and is never here, so filling this
// table cannot reset it. When full, the address tried least recently gives
// way: making one address forget its count takes kMaxUnknownAddresses
// sign-in attempts with fresh addresses after its last one, each paying for
// a password hash, and all it would tell is that the address has no account.
class UnknownAddresses {
 public:
  static constexpr std::size_t kMaxUnknownAddresses = 65'536;

  UnknownAddresses() {
    gantry::detail::ensure_sodium();
    crypto_generichash_keygen(key_.data());
  }

  // The same rule as claim_signin_attempt: counted as failed until it proves
  // right, which it never does.
  db::SigninClaim claim(std::string_view email, std::int64_t now_ms) {
    const Key key = key_of(email);
    std::lock_guard lock(mutex_);
    Entry& entry = touch(key);
    if (entry.blocked_until > now_ms) return {false, entry.blocked_until};
    ++entry.failures;
    if (entry.failures >= 5) entry.blocked_until = now_ms + db::signin_backoff_ms(entry.failures);
    return {true, entry.blocked_until};
  }

  // The same rule as record_signin_failure: the back-off runs from now.
  // True when it did, as the account's row would then change.
  bool record_failure(std::string_view email, std::int64_t now_ms) {
    const Key key = key_of(email);
    std::lock_guard lock(mutex_);
    Entry& entry = touch(key);
    if (entry.failures < 5) return false;
    entry.blocked_until = std::max(entry.blocked_until, now_ms + db::signin_backoff_ms(entry.failures));
    return true;
  }

  // The same rule as withdraw_signin_claim: the claim no longer counts.
  void withdraw(std::string_view email, const db::SigninClaim& claim) {
    const Key key = key_of(email);
    std::lock_guard lock(mutex_);
    Entry& entry = touch(key);
    entry.failures = std::max<std::int64_t>(entry.failures - 1, 0);
    if (entry.blocked_until == claim.blocked_until) entry.blocked_until = 0;
  }

 private:
  using Key = std::array<unsigned char, 16>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      std::size_t out;
      std::memcpy(&out, key.data(), sizeof out);  // already a keyed digest
      return out;
    }
  };
  struct Entry {
    std::int64_t failures = 0;
    std::int64_t blocked_until = 0;
    std::list<Key>::iterator recent;
  };

  Key key_of(std::string_view email) const {
    Key out;
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(email.data()), email.size(),
                       key_.data(), key_.size());
    return out;
  }

  // The entry of the key, made most recent; made when missing, the least
  // recent one giving way when the table is full.
  Entry& touch(const Key& key) {
    if (const auto it = entries_.find(key); it != entries_.end()) {
      recent_.splice(recent_.begin(), recent_, it->second.recent);
      return it->second;
    }
    if (entries_.size() >= kMaxUnknownAddresses) {
      entries_.erase(recent_.back());
      recent_.pop_back();
    }
    recent_.push_front(key);
    Entry& entry = entries_[key];
    entry.recent = recent_.begin();
    return entry;
  }

  std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
  std::mutex mutex_;
  std::list<Key> recent_;  // most recent first
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

UnknownAddresses& unknown_addresses() {
  static UnknownAddresses table;
  return table;
}

// What a password for an address without an account is checked against, so
// that the answer takes as long as for one with an account (with the store
// work of its steps, the pace_signin_* calls). Made once from random bytes:
// no password matches it that anyone knows.
const std::string& dummy_password_hash() {
  static const std::string hash = password::hash_password(crypto::generate_token());
  return hash;
}

Task<Response> refuse_unknown_address(const AppState& state, std::string email, std::string password,
                                      http::HashingPlace& place) {
  auto claim = unknown_addresses().claim(email, db::now_unix_ms());
  auto paced = co_await attempt(Work::store, [&] {
    if (claim.allowed) db::pace_signin_claim(state.pool);
    else db::pace_signin_refusal(state.pool);
    return true;
  });
  if (!paced) co_return internal_error("claiming sign-in attempt", paced.error());
  if (!claim.allowed) co_return too_many_attempts(std::nullopt, claim.blocked_until, login_page);
  auto checked =
      co_await detail::hash_for(place, [&] { return password::verify_password(password, dummy_password_hash()); });
  if (!checked && checked.error().crowded) {
    // As an account's claim is withdrawn: its row's write, and the same count.
    unknown_addresses().withdraw(email, claim);
    auto withdrawn = co_await attempt(Work::store, [&] {
      db::pace_signin_claim(state.pool);
      return true;
    });
    if (!withdrawn) co_return internal_error("withdrawing sign-in claim", withdrawn.error());
    co_return crowded_page(*checked.error().crowded, login_page);
  }
  const bool counted = unknown_addresses().record_failure(email, db::now_unix_ms());
  auto recorded = co_await attempt(Work::store, [&] {
    db::pace_signin_failure(state.pool, counted);
    return true;
  });
  if (!recorded) co_return internal_error("recording failed sign-in", recorded.error());
  platform::log::info(kTarget, "sign-in refused: no such account");
  co_return login_page(401, std::string(kBadCredentials));
}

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
  const bool admin_address = state->config.admin_email && *state->config.admin_email == email;

  auto hash = co_await detail::hash_for(request, [&, &pw = password] { return password::hash_password(pw); });
  if (!hash && hash.error().crowded) co_return crowded_page(*hash.error().crowded, signup_page);
  if (!hash) co_return internal_error("hashing password", hash.error().text);
  auto created = co_await attempt(Work::store, [&] {
    // Administration goes to the address's first account only: once that one
    // is deleted, signing up with the address again gives an ordinary account.
    const bool is_admin = admin_address && !db::was_admin_address(state->pool, email);
    return db::create_account_if_free(state->pool, email, *hash, is_admin);
  });
  // A store that cannot write is a server failure, not a taken address.
  if (!created) co_return internal_error("creating account", created.error());
  if (!*created) {
    platform::log::warn(kTarget, "creating account failed", {{"error", "the address already has an account"}});
    co_return signup_page(409, "That email cannot be used. If you already have an account, sign in instead.");
  }
  const db::Account& account = **created;
  platform::log::info(kTarget, "local account created", {{"account_id", account.id}, {"is_admin", account.is_admin}});
  const BrowserSession session{pending_return_to(*state, request.headers), account.id, account.session_epoch,
                               std::nullopt};
  co_return give_device(*state, account.id, account.device_generation,
                        seal_and_redirect(*state, session, "/totp/enrol"));
}

Task<Response> login(const SharedState& state, Request& request) {
  auto fields = co_await form_fields<2>(request, {"email", "password"});
  if (!fields) co_return fields.error().response();
  const auto& [raw_email, password] = *fields;
  const auto return_to = pending_return_to(*state, request.headers);
  const std::string email = db::normalize_email(raw_email);

  // The password check's place is taken first, for known and unknown
  // addresses alike: a crowd is turned away before any of its store work.
  auto place = detail::hashing_place(request);
  if (!place) co_return crowded_page(place.error(), login_page);
  auto account = co_await attempt(Work::store, [&] { return db::get_account_by_email(state->pool, email); });
  if (!account) co_return internal_error("loading account", account.error());
  if (!*account) co_return co_await refuse_unknown_address(*state, email, password, *place);
  const db::Account& found = **account;
  const std::int64_t id = found.id;
  // A browser that signed in to the account before is counted apart, so
  // that failures from elsewhere do not hold it back.
  const bool device = presents_device(*state, request.headers, found);
  const auto counter = device ? db::SigninCounter::device : db::SigninCounter::account;
  // Claimed before the password is checked: a refused attempt is not checked
  // and does not count.
  auto claim = co_await attempt(
      Work::store, [&] { return db::claim_signin_attempt(state->pool, id, db::now_unix_ms(), counter); });
  if (!claim) co_return internal_error("claiming sign-in attempt", claim.error());
  if (!claim->allowed) co_return too_many_attempts(id, claim->blocked_until, login_page);
  auto matches = co_await detail::hash_for(
      *place, [&, &pw = password] { return password::verify_password(pw, found.password_hash); });
  if (!matches && matches.error().crowded) {
    // Turned away unchecked: the claim no longer counts.
    auto withdrawn = co_await attempt(Work::store, [&] {
      db::withdraw_signin_claim(state->pool, id, *claim);
      return true;
    });
    if (!withdrawn) co_return internal_error("withdrawing sign-in claim", withdrawn.error());
    co_return crowded_page(*matches.error().crowded, login_page);
  }
  const bool right = matches && *matches;
  // A banned account counts every attempt, the right password too: its
  // back-off must not tell which guess was right.
  if (!right || !found.is_active()) {
    if (!right) platform::log::info(kTarget, "sign-in refused: wrong password", {{"account_id", id}});
    else
      platform::log::warn(kTarget, "sign-in refused: account is not active",
                          {{"account_id", id}, {"status", found.status}});
    auto recorded = co_await attempt(Work::store, [&] {
      db::record_signin_failure(state->pool, id, db::now_unix_ms(), counter);
      return true;
    });
    if (!recorded) co_return internal_error("recording failed sign-in", recorded.error());
    co_return login_page(401, std::string(kBadCredentials));
  }
  const bool signed_in = !found.totp_enrolled_at;
  // The password was right: either the sign-in ends here, or its claim gives
  // way to the second factor's own.
  auto settled = co_await attempt(Work::store, [&] {
    if (signed_in) db::reset_signin_failures(state->pool, id, counter);
    else db::withdraw_signin_claim(state->pool, id, *claim);
    return true;
  });
  if (!settled) co_return internal_error("settling sign-in attempt", settled.error());
  if (signed_in) {
    platform::log::info(kTarget, "local account signed in", {{"account_id", id}});
    co_return give_device(*state, id, found.device_generation,
                          resume_signed_in(*state, id, found.session_epoch, return_to,
                                           device ? std::optional(found.device_generation) : std::nullopt));
  }
  platform::log::info(kTarget, "password accepted; second factor required", {{"account_id", id}});
  reset_second_factor_failures(id);
  // The epoch the password was accepted at: a password change or forced
  // logout before the second factor ends this pending sign-in too.
  BrowserSession pending{return_to, std::nullopt, found.session_epoch, id};
  if (device) pending.device_generation = found.device_generation;
  co_return seal_and_redirect(*state, pending, "/totp/verify");
}

Task<Response> change_password(const SharedState& state, Request& request) {
  auto fields = co_await form_fields<3>(request, {"current_password", "new_password", "new_password_confirm"});
  if (!fields) co_return fields.error().response();
  const auto& [current, fresh, confirm] = *fields;
  auto account = co_await current_account(*state, request.headers);
  if (!account) co_return redirect_with_cookie("/login");
  auto checked = co_await check_password_again(*state, *account, current, request);
  if (!checked) co_return std::move(checked.error());
  if (checked->step == PasswordStep::held_back) co_return co_await held_back_page(*state, *account, *checked);
  if (checked->step == PasswordStep::wrong) {
    platform::log::info(kTarget, "password change refused: wrong current password", {{"account_id", account->id}});
    co_return co_await render_account(*state, *account, "", "Your current password is incorrect.", 400);
  }
  if (!password::long_enough(fresh))
    co_return co_await render_account(
        *state, *account, "",
        fmt::format("Your new password must be at least {} characters.", password::MIN_PASSWORD_LENGTH), 400);
  if (fresh != confirm)
    co_return co_await render_account(*state, *account, "", "The two new passwords do not match.", 400);
  auto hash = co_await detail::hash_for(request, [&, &pw = fresh] { return password::hash_password(pw); });
  if (!hash && hash.error().crowded) {
    const CheckedPassword crowded{PasswordStep::held_back, 0, hash.error().crowded};
    co_return co_await held_back_page(*state, *account, crowded);
  }
  if (!hash) co_return internal_error("hashing new password", hash.error().text);
  const std::int64_t id = account->id;
  // Whoever knew the old password is signed out everywhere, their MCP
  // sessions, streams and calls too, and every device cookie is void; this
  // browser is signed in again at the new epoch, with a new device cookie.
  auto ended =
      co_await attempt(Work::store, [&] { return db::change_password_and_end_sessions(state->pool, id, *hash); });
  if (!ended) co_return internal_error("updating password", ended.error());
  state->upstream->end_account(id);
  platform::log::info(kTarget, "password changed", {{"account_id", id}});
  Response page = co_await render_account(*state, *account, "Your password has been changed.", "", 200);
  // Even on an error page: the old cookies no longer sign this browser in.
  // A browser counted on the device count keeps that standing at the new
  // generation.
  BrowserSession renewed{std::nullopt, id, ended->session_epoch, std::nullopt};
  if (checked->device) renewed.device_generation = ended->device_generation;
  co_return give_device(*state, id, ended->device_generation, reseal(*state, renewed, std::move(page)));
}

Task<Response> delete_own_account(const SharedState& state, Request& request) {
  auto fields = co_await form_fields<1>(request, {"password"});
  if (!fields) co_return fields.error().response();
  auto account = co_await current_account(*state, request.headers);
  if (!account) co_return redirect_with_cookie("/login");
  auto checked = co_await check_password_again(*state, *account, (*fields)[0], request);
  if (!checked) co_return std::move(checked.error());
  if (checked->step == PasswordStep::held_back) co_return co_await held_back_page(*state, *account, *checked);
  if (checked->step == PasswordStep::wrong) {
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

Task<Response> held_back_page(const AppState& state, const db::Account& account, const CheckedPassword& checked) {
  const auto& crowded = checked.crowded;
  BackOffNotice notice = crowded ? crowded_notice(*crowded) : back_off_notice(account.id, checked.blocked_until_ms);
  const std::uint16_t status = crowded ? crowded->status() : 429;
  Response page = co_await render_account(state, account, "", std::move(notice.message), status);
  if (page.status == status) page.headers.set("Retry-After", std::to_string(notice.seconds));
  co_return page;
}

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
