/*
 * Handles authenticator (TOTP) enrolment, the second step of sign-in and recovery codes, and
 * registers their routes. Enrolment stores nothing until a code is confirmed: the secret travels
 * sealed in the form, and on success a staged secret and fresh recovery codes are completed
 * together. Verification counts wrong codes twice, in the store's sign-in counters and in an
 * in-memory count per account. Reaching kMaxSecondFactorFailures clears the pending session and
 * sends the browser back to the password. Recovery codes are stored as keyed digests and shown in
 * plain only once.
 */
#include "gantry/web/second_factor.hpp"

#include <exception>
#include <mutex>
#include <unordered_map>

#include "../sodium.hpp"
#include "gantry/web/calls.hpp"
#include "gantry/db.hpp"
#include "gantry/web/device.hpp"
#include "gantry/store.hpp"
#include "gantry/totp.hpp"
#include "gantry/web/account_pages.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/responses.hpp"
#include "gantry/web/serve.hpp"
#include "platform/error.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/readers.hpp"
#include "platform/log/log.hpp"
#include "platform/text.hpp"

namespace gantry::web {

namespace {

namespace http = platform::http;
using http::Request;
using http::Response;
using http::Task;
using http::Work;

using detail::display;

// Every call here is a store call.
template <class Fn>
auto attempt(Fn fn) {
  // Runs fn as store work, giving either its result or the store's error.
  return detail::attempt(Work::store, std::move(fn));
}

// Log target for every message in this file.
constexpr std::string_view kTarget = "gantry::web::accounts";

// Wrong codes per account since its password was last accepted. In memory:
// a restart starts every count again, which costs an attacker a password.
class Failures {
 public:
  // Returns the count after this failure, so an account's first wrong code returns 1.
  int add(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    return ++counts_[account_id];
  }
  // An account never counted reads 0.
  int count(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(account_id);
    return it == counts_.end() ? 0 : it->second;
  }
  // Forgets the account entirely, so its next add returns 1.
  void reset(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    counts_.erase(account_id);
  }

 private:
  // Guards counts_; every member holds it for its whole body.
  std::mutex mutex_;
  std::unordered_map<std::int64_t, int> counts_;
};

// One process-wide instance, built on first use; initialising a function-local static is
// thread-safe.
Failures& failures() {
  static Failures instance;
  return instance;
}

// Issuer shown in authenticator apps: the public host, or gantry when none can be read from the
// base URL.
std::string issuer(const HttpConfig& config) { return public_host(config.public_base_url).value_or("gantry"); }

// The secret being enrolled travels sealed in the enrolment form, bound to
// the account and with an expiry, so that opening the page stores nothing:
// a link from another site cannot void an enrolment in progress.
constexpr std::string_view kEnrolmentPurpose = "gantry totp enrolment";
// Thirty minutes, in seconds.
constexpr std::int64_t kEnrolmentLifetime = 30 * 60;

// Passed both when sealing and when opening, so a form sealed for one account does not open for
// another.
std::string enrolment_bound(std::int64_t account_id) { return "account " + std::to_string(account_id); }

// B64U(seal(expiry as 8 big-endian bytes, then the secret)).
std::string seal_enrolment(const AppState& state, std::int64_t account_id, const Bytes& secret) {
  // Example: expiry 0x0102030405060708 is written as the bytes 01 02 through 08, most significant
  // first, ahead of the secret bytes.
  const auto expires = static_cast<std::uint64_t>(db::now_unix() + kEnrolmentLifetime);
  Bytes plain;
  plain.reserve(8 + secret.size());
  for (int shift = 56; shift >= 0; shift -= 8) plain.push_back(static_cast<std::uint8_t>(expires >> shift));
  plain.insert(plain.end(), secret.begin(), secret.end());
  const Bytes sealed = state.crypto.seal_for(kEnrolmentPurpose, plain, enrolment_bound(account_id));
  // The plaintext holding the secret is wiped once it is sealed.
  sodium_memzero(plain.data(), plain.size());
  return crypto::base64url(sealed.data(), sealed.size());
}

// The secret of an enrolment form of this account that has not expired.
std::optional<Bytes> open_enrolment(const AppState& state, std::int64_t account_id, std::string_view text) {
  const auto sealed = crypto::from_base64url(text);
  if (!sealed) return std::nullopt;
  const auto plain = state.crypto.open_for(kEnrolmentPurpose, as_bytes(*sealed), enrolment_bound(account_id));
  // At least one byte must follow the 8-byte expiry. Text that is undecodable, shorter than that,
  // or sealed for another purpose or account gives nullopt.
  if (!plain || plain->expose().size() <= 8) return std::nullopt;
  const std::string& bytes = plain->expose();
  std::uint64_t expires = 0;
  // Reads the expiry back big-endian, mirroring seal_enrolment. An expiry equal to now still
  // opens.
  for (int i = 0; i < 8; ++i) expires = expires << 8 | static_cast<std::uint8_t>(bytes[i]);
  if (static_cast<std::int64_t>(expires) < db::now_unix()) return std::nullopt;
  return Bytes(bytes.begin() + 8, bytes.end());
}

// Replacing an active factor asks for the password; so does a first one
// once the sign-in's password is no longer recent.
bool enrolment_asks_password(const AppState& state, const db::Account& account, const http::Headers& headers) {
  if (account.totp_enrolled_at) return true;
  const auto session = read_session(state, headers);
  // Having no session to read also counts as not recent.
  return !session || !session->password_is_recent(db::now_unix());
}

Response enrol_page(const AppState& state, const db::Account& account, const Bytes& secret, bool ask_password,
                    std::string error, std::uint16_t status) {
  std::string enrolment;
  try {
    // Each render reseals with a new 30-minute expiry, so showing the form again after an error
    // extends it.
    enrolment = seal_enrolment(state, account.id, secret);
  } catch (const std::exception& error) {
    return internal_error("encrypting TOTP secret", display(error));
  }
  // The secret is shown both as base32 for typing and as an otpauth URI for scanning.
  return render(status, TotpEnrolTemplate{totp::base32_secret(secret),
                                          totp::otpauth_uri(issuer(state.config), account.email, secret),
                                          std::move(error), account.totp_enrolled_at.has_value(), ask_password,
                                          std::move(enrolment)});
}

Task<Response> enrol_form(const SharedState& state, Request& request) {
  auto account = co_await current_account(*state, request.headers);
  if (!account) co_return redirect_with_cookie("/login");
  // Every visit draws a new secret and stores nothing; only the sealed copy in the page remains.
  co_return enrol_page(*state, *account, totp::generate_secret(),
                       enrolment_asks_password(*state, *account, request.headers), "", 200);
}

Task<Response> recovery_codes_page(const AppState& state, std::int64_t account_id, std::string continue_to,
                                   const char* failure_context) {
  // Plain codes go only into the page. The store gets keyed digests, which replace the account's
  // old set.
  std::vector<std::string> codes = generate_recovery_codes();
  const std::vector<std::string> hashes = recovery_code_digests(state.crypto, codes);
  auto stored = co_await attempt([&] {
    db::replace_recovery_codes(state.pool, account_id, hashes);
    return true;
  });
  if (!stored) co_return internal_error(failure_context, stored.error());
  co_return render(200, RecoveryCodesTemplate{std::move(codes), std::move(continue_to)});
}

Task<Response> enrol(const SharedState& state, Request& request) {
  auto form = co_await http::read_form(request);
  if (!form) co_return form.error().response();
  // code is required before the session is looked at; a missing one answers with the form reader's
  // error.
  auto code = form->required("code");
  if (!code) co_return code.error().response();
  auto account = co_await current_account(*state, request.headers);
  if (!account) co_return redirect_with_cookie("/login");
  const auto secret = open_enrolment(*state, account->id, form->optional("enrolment").value_or(""));
  // A missing, expired or foreign enrolment restarts at a fresh form.
  if (!secret) co_return redirect_with_cookie("/totp/enrol");
  // A copied cookie must not swap the owner's authenticator for its own, nor
  // put one of its own in front of an account that has none.
  const bool ask_password = enrolment_asks_password(*state, *account, request.headers);
  const auto page = [&](std::uint16_t status, std::string message) {
    return enrol_page(*state, *account, *secret, ask_password, std::move(message), status);
  };
  if (ask_password) {
    // absent marks that no password was sent at all; such refusals are not logged.
    auto checked = co_await check_password_again(*state, *account, form->optional("current_password"), request);
    if (!checked) co_return std::move(checked.error());
    // Held back: too_many_attempts answers, using the enrolment page as its renderer.
    if (checked->step == PasswordStep::held_back)
      co_return too_many_attempts(account->id, *checked, page);
    if (checked->step == PasswordStep::wrong && account->totp_enrolled_at) {
      if (!checked->absent)
        platform::log::info(kTarget, "TOTP re-enrolment refused: wrong current password", {{"account_id", account->id}});
      co_return page(400, "Enter your current password to replace your authenticator.");
    }
    if (checked->step == PasswordStep::wrong) {
      if (!checked->absent)
        platform::log::info(kTarget, "TOTP enrolment refused: wrong current password", {{"account_id", account->id}});
      co_return page(400, "Enter your current password to turn on two-factor authentication.");
    }
  }
  // Checked against the account's last accepted step. The step of the accepted code is kept for
  // completion.
  const auto step = totp::verify_code(*secret, *code, db::now_unix(), account->totp_last_step);
  if (!step) {
    platform::log::info(kTarget, "TOTP enrolment code rejected", {{"account_id", account->id}});
    co_return page(400, "That code is not valid. Check your device's clock and try the current code.");
  }
  const std::int64_t id = account->id;
  Bytes verified;
  try {
    // An encryption failure answers 500 before anything is stored.
    verified = state->crypto.encrypt(*secret);
  } catch (const std::exception& error) {
    co_return internal_error("encrypting TOTP secret", display(error));
  }
  // The old recovery codes end with the old secret, in one transaction.
  std::vector<std::string> codes = generate_recovery_codes();
  const std::vector<std::string> hashes = recovery_code_digests(state->crypto, codes);
  // Staged only now that its code is confirmed, beside an active factor,
  // which stays in force until the staged secret takes its place.
  auto staged = co_await attempt([&] {
    db::set_totp_secret(state->pool, id, verified);
    return true;
  });
  if (!staged) co_return internal_error("staging TOTP secret", staged.error());
  auto completed =
      co_await attempt([&] { return db::complete_totp_enrolment(state->pool, id, verified, *step, hashes); });
  if (!completed) co_return internal_error("completing TOTP enrolment", completed.error());
  // Another enrolment was confirmed in between and staged its own secret:
  // the later one stands, and this one starts again.
  if (!*completed) co_return redirect_with_cookie("/totp/enrol");
  platform::log::info(kTarget, "TOTP enrolment completed", {{"account_id", id}});
  // The return path of a pending sign-in, if there is one, else the account page.
  const std::string continue_to = pending_return_to(*state, request.headers).value_or("/account");
  // The sign-in keeps its age: enrolling again does not make a cookie new.
  const auto session = read_session(*state, request.headers);
  // The reseal keeps issued_at and the device generation of the current cookie; without a session,
  // both stay empty.
  BrowserSession signed_in{std::nullopt, id, account->session_epoch, std::nullopt,
                           session ? session->issued_at : std::nullopt};
  if (session) signed_in.device_generation = session->device_generation;
  co_return reseal(*state, signed_in, render(200, RecoveryCodesTemplate{std::move(codes), continue_to}));
}

Task<Response> verify(const SharedState& state, Request& request) {
  auto form = co_await http::read_form(request);
  if (!form) co_return form.error().response();
  auto code = form->required("code");
  if (!code) co_return code.error().response();
  // Only a session waiting on its second factor may verify; anything else is sent to sign in.
  const auto pending = pending_session(*state, request.headers);
  if (!pending) co_return redirect_with_cookie("/login");
  const auto return_to = pending_return_to(*state, request.headers);
  const std::int64_t id = *pending->pending_account_id;
  // The in-memory cap is checked before any store work. Reaching it clears the pending cookie, so
  // the password is asked again.
  if (failures().count(id) >= kMaxSecondFactorFailures) co_return redirect_clearing_cookie("/login");
  // Counted where the password was: apart, when it came with a device cookie.
  const auto counter = pending->device_generation ? db::SigninCounter::device : db::SigninCounter::account;
  // Claimed before the code is checked, like the password: a refused attempt
  // is not checked and does not count.
  auto claim =
      co_await attempt([&] { return db::claim_signin_attempt(state->pool, id, db::now_unix_ms(), counter); });
  if (!claim) co_return internal_error("claiming sign-in attempt", claim.error());
  // Not allowed: refused with the verify page and the wait, before the code is looked at.
  if (!claim->allowed)
    co_return too_many_attempts(id, claim->blocked_until, [](std::uint16_t status, std::string message) {
      return render(status, TotpVerifyTemplate{std::move(message)});
    });

  auto loaded = co_await attempt([&] { return db::get_account_by_id(state->pool, id); });
  if (!loaded) co_return internal_error("loading account", loaded.error());
  if (!*loaded) co_return redirect_clearing_cookie("/login");
  const db::Account& account = **loaded;
  // Active means status active and a completed enrolment; a staged secret alone does not count.
  const bool active = account.status == "active" && account.totp_enrolled_at;
  // The password was accepted at an epoch a password change or forced logout
  // has since ended.
  const bool current = account.session_epoch == pending->session_epoch;
  if (!active || !current) {
    if (!active)
      platform::log::warn(kTarget, "second factor refused: account is not an active, enrolled account",
                          {{"account_id", id}, {"status", account.status}});
    else
      platform::log::warn(kTarget, "second factor refused: the account was signed out since the password was accepted",
                          {{"account_id", id}});
    auto withdrawn = co_await attempt([&] {
      // The claim is withdrawn, so a refusal caused by the account's state does not count as a
      // failed attempt.
      db::withdraw_signin_claim(state->pool, id, *claim);
      return true;
    });
    if (!withdrawn) co_return internal_error("withdrawing sign-in claim", withdrawn.error());
    co_return redirect_clearing_cookie("/login");
  }

  // Shared success path: clears both the store's count and the memory count, then hands out the
  // device cookie and resumes sign-in at the pending return path.
  const auto signed_in = [&](const char* message) -> Task<Response> {
    auto reset = co_await attempt([&] {
      db::reset_signin_failures(state->pool, id, counter);
      return true;
    });
    if (!reset) co_return internal_error("resetting sign-in failures", reset.error());
    failures().reset(id);
    platform::log::info(kTarget, message, {{"account_id", id}});
    co_return give_device(*state, id, account.device_generation,
                          resume_signed_in(*state, id, account.session_epoch, return_to, pending->device_generation));
  };
  // A missing or undecryptable secret skips to the recovery-code path instead of failing the
  // request.
  if (const auto secret = decrypt_totp_secret(state->crypto, id, account.totp_secret_enc)) {
    if (const auto step = totp::verify_code(*secret, *code, db::now_unix(), account.totp_last_step)) {
      // When recording returns false, the step was not recorded and the code is tried as a
      // recovery code below.
      auto recorded = co_await attempt([&] { return db::record_totp_step(state->pool, id, *step); });
      if (!recorded) co_return internal_error("recording TOTP step", recorded.error());
      if (*recorded) co_return co_await signed_in("second factor accepted; local account signed in");
    }
  }
  // A code stored before codes were keyed is its plain digest.
  const std::string_view given = platform::text::trim(*code);
  // Trimmed before hashing. Both digests are offered, keyed and plain SHA-256, so codes stored
  // either way can be redeemed.
  const std::string hash = recovery_code_digests(state->crypto, {std::string(given)})[0];
  const std::string legacy = crypto::sha256_hex(given);
  auto redeemed = co_await attempt([&] { return db::redeem_recovery_code(state->pool, id, hash, legacy); });
  if (!redeemed) co_return internal_error("redeeming recovery code", redeemed.error());
  if (*redeemed) co_return co_await signed_in("recovery code redeemed; local account signed in");
  platform::log::warn(kTarget, "second factor refused: code not accepted", {{"account_id", id}});
  // A code that is neither a TOTP code nor a recovery code counts in the store counter chosen
  // above and in memory.
  auto recorded = co_await attempt([&] {
    db::record_signin_failure(state->pool, id, db::now_unix_ms(), counter);
    return true;
  });
  if (!recorded) co_return internal_error("recording failed sign-in", recorded.error());
  // With a cap of N, wrong code N clears the cookie, while codes 1 to N-1 render 401.
  if (failures().add(id) >= kMaxSecondFactorFailures) {
    platform::log::warn(kTarget, "second factor refused: too many wrong codes; the password is asked again",
                        {{"account_id", id}});
    co_return redirect_clearing_cookie("/login");
  }
  co_return render(401, TotpVerifyTemplate{"That code is not valid."});
}

Task<Response> regenerate(const SharedState& state, Request& request) {
  auto form = co_await http::read_form(request);
  if (!form) co_return form.error().response();
  auto account = co_await current_account(*state, request.headers);
  if (!account) co_return redirect_with_cookie("/login");
  // Recovery codes are refused until an authenticator is enrolled.
  if (!account->totp_enrolled_at)
    co_return co_await render_account(
        *state, *account, "", "Turn on two-factor authentication first; recovery codes back up an authenticator.", 400);
  // New codes are a second factor of their own and void the owner's: a
  // copied cookie must not mint them.
  auto checked = co_await check_password_again(*state, *account, form->optional("current_password"), request);
  if (!checked) co_return std::move(checked.error());
  if (checked->step == PasswordStep::held_back) co_return co_await held_back_page(*state, *account, *checked);
  if (checked->step == PasswordStep::wrong) {
    if (!checked->absent)
      platform::log::info(kTarget, "recovery codes not regenerated: wrong current password",
                          {{"account_id", account->id}});
    co_return co_await render_account(*state, *account, "",
                                      "Enter your current password to regenerate your recovery codes.", 400);
  }
  Response page = co_await recovery_codes_page(*state, account->id, "/account", "regenerating recovery codes");
  // Logged only when codes were stored and shown; a store failure answers 500 instead.
  if (page.status == 200) platform::log::info(kTarget, "recovery codes regenerated", {{"account_id", account->id}});
  co_return page;
}

}  // namespace

// Clears the in-memory wrong-code count for the account; the store's counters are left untouched.
void reset_second_factor_failures(std::int64_t account_id) { failures().reset(account_id); }

std::optional<Bytes> decrypt_totp_secret(const crypto::Crypto& crypto, std::int64_t account_id,
                                         const std::optional<Bytes>& sealed) {
  // No stored secret gives nullopt without logging. A failed decryption is logged and also gives
  // nullopt.
  if (!sealed) return std::nullopt;
  try {
    const platform::Secret plain = crypto.decrypt(*sealed);
    // Copied out of the Secret into plain Bytes.
    return Bytes(plain.expose().begin(), plain.expose().end());
  } catch (const std::exception& error) {
    platform::log::error(kTarget, "stored TOTP secret could not be decrypted",
                         {{"account_id", account_id}, {"error", display(error)}});
    return std::nullopt;
  }
}

std::vector<std::string> generate_recovery_codes() {
  // Initialises libsodium before randombytes_buf is used.
  gantry::detail::ensure_sodium();
  std::vector<std::string> codes;
  // Ten codes of 6 random bytes each: 48 bits, which base64url writes as exactly 8 characters with
  // no padding.
  for (int i = 0; i < 10; ++i) {
    unsigned char raw[6];
    randombytes_buf(raw, sizeof raw);
    codes.push_back(crypto::base64url(raw, sizeof raw));
  }
  return codes;
}

std::vector<std::string> recovery_code_digests(const crypto::Crypto& crypto, const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  // One keyed digest per code under a fixed label, in the same order as codes; verify reads index
  // 0 for its single code.
  for (const auto& code : codes) out.push_back(crypto.keyed_digest("gantry recovery code", code));
  return out;
}

void add_second_factor_routes(http::Router& router, const SharedState& state) {
  // Each handler captures the shared state by value.
  router.get("/totp/enrol", [state](Request& r) { return enrol_form(state, r); });
  router.post("/totp/enrol", [state](Request& r) { return enrol(state, r); });
  router.get("/totp/verify", [state](Request& r) -> Task<Response> {
    // The verify page is shown only while a sign-in waits on its second factor.
    if (!pending_account_id(*state, r.headers)) co_return redirect_with_cookie("/login");
    co_return render(200, TotpVerifyTemplate{""});
  });
  router.post("/totp/verify", [state](Request& r) { return verify(state, r); });
  router.post("/account/recovery-codes", [state](Request& r) { return regenerate(state, r); });
}

}  // namespace gantry::web
