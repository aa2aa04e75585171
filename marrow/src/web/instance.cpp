/*
 * Serves the pages where a signed-in account sets, tests and removes the YouTrack instance its
 * tool calls go to. Each route first resolves the session's account and redirects to /login
 * without one. Store work runs through attempt on the store executor, while probes of a remote
 * host run on a worker pool keyed by account. instance_set validates the form, encrypts the token,
 * asks for the current password when a stale session would repoint the account, upserts the row
 * and then probes it through check_and_answer. probe_instance turns a get_user_me call into either
 * a display login or an InstanceProbe reason, which message() turns into text for the page.
 */
#include "marrow/web/instance.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/calls.hpp"
#include "gantry/web/responses.hpp"
#include "gantry/web/templates.hpp"
#include "platform/http/blocking.hpp"
#include "platform/mcp/server.hpp"
#include "platform/mcp/worker_pool.hpp"
#include "platform/http/readers.hpp"
#include "platform/log/log.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "tallow/api/users.hpp"
#include "tallow/client.hpp"
#include "tallow/errors.hpp"
#include "upstream.hpp"

namespace marrow::web::instance {

namespace {

namespace http = platform::http;
using gantry::web::SharedState;
using gantry::web::detail::attempt;
using http::Request;
using http::Response;
using http::Task;
using http::Work;

// Log target shared by every log line in this file.
constexpr std::string_view kTarget = "marrow::web::instance";

// The error text goes only to the log; the browser gets a generic 500 page.
Response internal_error(std::string_view context, std::string_view error) {
  platform::log::error(kTarget, context, {{"error", error}});
  return gantry::web::error_page(500, "Internal Server Error");
}

// Recent enough, the sign-in's password is not asked again to point the
// account at another YouTrack or token.
bool password_is_recent(const gantry::web::AppState& state, const http::Headers& headers) {
  // Having no session and having a stale password both yield false, and callers then ask for the
  // password.
  const auto session = gantry::web::read_session(state, headers);
  return session && session->password_is_recent(gantry::db::now_unix());
}

// The stored row fills the form, never what was just submitted; the token
// field is never filled.
Task<Response> instance_page(const gantry::web::AppState& state, std::int64_t account_id, bool ask_password,
                             std::uint16_t status, std::string error, std::string notice) {
  // A store failure gives a 500. A missing row (an empty inner optional) leaves the form blank
  // with configured false.
  auto row = co_await attempt(Work::store,
                              [&] { return gantry::instances::get_youtrack_instance(state.pool, account_id); });
  if (!row) co_return internal_error("loading youtrack instance", row.error());
  gantry::web::InstanceTemplate page{
      .action = "/instance", .error = std::move(error), .notice = std::move(notice), .ask_password = ask_password};
  // verified follows the presence of verified_at, and a missing label is shown as an empty field.
  if (*row) {
    page.base_url = (*row)->base_url;
    page.label = (*row)->label.value_or("");
    page.configured = true;
    page.verified = (*row)->verified_at.has_value();
  }
  co_return gantry::web::render(status, page);
}

// Trims surrounding whitespace and every trailing slash, so a URL typed with or without trailing
// slashes becomes the same string. This matters because moves_the_account compares the stored URL
// byte for byte.
std::string normalized_base_url(std::string_view text) {
  std::string_view url = platform::text::trim(text);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The service itself will call this URL, so only the schemes the client
// speaks are taken.
bool is_web_url(const std::string& text) {
  const auto url = platform::Url::parse(text);
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

// Text that does not parse gives false here; instance_set has already refused such text through
// is_web_url.
bool has_userinfo(const std::string& text) {
  const auto url = platform::Url::parse(text);
  return url && !url->userinfo().empty();
}

// Probes wait on hosts the accounts name, any of which may never answer:
// they are queued per account and the accounts served in turn, so one
// account's dead host holds at most kProbesPerAccount threads and delays
// no other account's probe.
// As many again may wait; past them a probe is refused at once, so an
// account whose host never answers holds no more connections than these.
constexpr std::size_t kProbesPerAccount = 2;
constexpr std::size_t kProbesQueuedPerAccount = 2;
// Seconds put in Retry-After on the 429 page shown when an account's probes are all taken.
constexpr int kProbesBusyRetrySeconds = 30;

// Sixteen workers are shared by all accounts, and the per-key limits apply to each account's key.
platform::mcp::WorkerPool& probe_pool() {
  // Never destroyed, so a probe still running at exit never meets a closed pool.
  static auto* pool = new platform::mcp::WorkerPool(platform::mcp::WorkerPoolOptions{
      .workers = 16, .per_key = kProbesPerAccount, .queued_per_key = kProbesQueuedPerAccount});
  return *pool;
}

// A probe's failure: its text, or that the account's probes are all taken.
struct ProbeFailure {
  std::string text;
  // Set only when the pool refused the post; every other failure leaves it false.
  bool busy = false;
};

// The expected's value type is whatever fn returns. An exception from fn becomes its display text
// instead of propagating.
template <class Fn>
std::expected<std::invoke_result_t<Fn&>, std::string> guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::exception& error) {
    return std::unexpected(gantry::web::detail::display(error));
  }
}

// Runs fn on the probe pool under the account's key and resumes on the
// caller's executor with its result or its failure's text.
template <class Fn>
Task<std::expected<std::invoke_result_t<Fn&>, ProbeFailure>> probe_for(std::int64_t account_id, Fn fn) {
  // The key is the account id in decimal, so all probes of one account share one pair of per-key
  // limits.
  const std::string key = std::to_string(account_id);
  bool busy = false;
  // When the pool will not take the job, busy is recorded before refused() runs. busy is read only
  // in the catch blocks below, to tell a refused post apart from another thrown failure.
  const http::Poster post = [key, &busy](std::function<void()> job, std::function<void()> refused) {
    if (probe_pool().post(key, std::move(job), refused)) return;
    busy = true;
    refused();
  };
  // fn is captured by reference; it lives in this coroutine's frame, which outlasts the co_await.
  auto probe = [&] { return guarded(fn); };
  try {
    auto result = co_await http::posted(post, probe);
    // fn threw, so its display text comes back with busy false.
    if (!result) co_return std::unexpected(ProbeFailure{std::move(result.error())});
    co_return std::move(*result);
  } catch (const std::exception& error) {
    co_return std::unexpected(ProbeFailure{error.what(), busy});
  } catch (...) {
    co_return std::unexpected(ProbeFailure{"unknown error", busy});
  }
}

// The probe and, when it succeeds, the verification mark, answered as the
// page with the notice or the probe's message. Only the row as it was probed
// is marked: a save that replaced it while the probe ran stays unverified.
Task<Response> check_and_answer(const gantry::web::AppState& state, std::int64_t account_id,
                                const std::string& base_url, const platform::Secret& token,
                                const gantry::Bytes& token_enc, std::string_view notice_prefix, bool ask_password) {
  // base_url and token are the caller's; they stay alive because the caller awaits this coroutine.
  auto probed = co_await probe_for(account_id, [&] { return probe_instance(base_url, token); });
  // With both limits at 2, the message says 4 tests are running or waiting, and the 429 page
  // carries Retry-After: 30.
  if (!probed && probed.error().busy) {
    auto page = co_await instance_page(
        state, account_id, ask_password, 429,
        fmt::format("{} connection tests of this account are running or waiting; try again once they have finished.",
                    kProbesPerAccount + kProbesQueuedPerAccount),
        "");
    page.headers.set("Retry-After", std::to_string(kProbesBusyRetrySeconds));
    co_return page;
  }
  // A failure that is not a refusal, such as a thrown exception, becomes a 500.
  if (!probed) co_return internal_error("checking the youtrack instance", probed.error().text);
  // The probe ran and gave a reason; the page shows message()'s text with status 200 and the row
  // stays unverified.
  if (!*probed)
    co_return co_await instance_page(state, account_id, ask_password, 200, message(probed->error(), base_url), "");
  // The mark is tried only after a successful probe. If it fails the answer is a 500, even though
  // the host answered.
  auto marked = co_await attempt(Work::store, [&] {
    gantry::instances::mark_youtrack_instance_verified(state.pool, account_id, base_url, token_enc);
    return true;
  });
  if (!marked) co_return internal_error("recording the connection test", marked.error());
  // For example, the prefix "Connected as " and the login "root" give the notice "Connected as
  // root.".
  co_return co_await instance_page(state, account_id, ask_password, 200, "",
                                   fmt::format("{}{}.", notice_prefix, **probed));
}

// True unless the account already calls this base URL with this token. A
// stored token that no longer opens counts as another.
Task<std::expected<bool, std::string>> moves_the_account(const gantry::web::AppState& state, std::int64_t account_id,
                                                         const std::string& base_url, const platform::Secret& token) {
  auto row = co_await attempt(Work::store,
                              [&] { return gantry::instances::get_youtrack_instance(state.pool, account_id); });
  if (!row) co_return std::unexpected(row.error());
  // A missing row or a different URL counts as a move without decrypting anything.
  if (!*row || (*row)->base_url != base_url) co_return true;
  auto stored = guarded([&] { return state.crypto.decrypt((*row)->token_enc); });
  co_return !stored || !gantry::crypto::same(stored->expose(), token.expose());
}

Task<Response> instance_form(const SharedState& state, Request& request) {
  auto account = co_await gantry::web::current_account(*state, request.headers);
  if (!account) co_return gantry::web::redirect_with_cookie("/login");
  // ask_password controls whether the form includes the current-password field.
  co_return co_await instance_page(*state, account->id, !password_is_recent(*state, request.headers), 200, "", "");
}

Task<Response> instance_set(const SharedState& state, Request& request) {
  // The body is decoded before the sign-in check, so a malformed one is
  // refused the same way signed in or not.
  auto form = co_await http::read_form(request);
  if (!form) co_return form.error().response();
  auto raw_url = form->required("base_url");
  if (!raw_url) co_return raw_url.error().response();
  auto raw_token = form->required("token");
  if (!raw_token) co_return raw_token.error().response();
  // The trimmed token is held as a Secret, and the raw form value is wiped once it has been
  // copied.
  const platform::Secret token(platform::text::trim(*raw_token));
  platform::wipe(*raw_token);
  const auto raw_label = form->optional("label");

  auto account = co_await gantry::web::current_account(*state, request.headers);
  if (!account) co_return gantry::web::redirect_with_cookie("/login");
  const std::int64_t id = account->id;
  // Computed once, it decides both whether a move needs the password and whether every page
  // answered below asks for it.
  const bool ask_password = !password_is_recent(*state, request.headers);

  // Checked in order: length, scheme, credentials in the URL, then an empty token. Each failure
  // gives a 400 page filled from the stored row, not the submission. The length limit applies to
  // the normalized URL.
  const std::string base_url = normalized_base_url(*raw_url);
  if (base_url.size() > kMaxBaseUrlBytes)
    co_return co_await instance_page(*state, id, ask_password, 400,
                                     fmt::format("The base URL is too long: at most {} bytes.", kMaxBaseUrlBytes), "");
  if (!is_web_url(base_url))
    co_return co_await instance_page(*state, id, ask_password, 400,
                                     fmt::format("Enter the full YouTrack base URL, e.g. {}.", gantry::web::kExampleYouTrackUrl), "");
  // It would be stored, logged and shown; the token is the one credential.
  if (has_userinfo(base_url))
    co_return co_await instance_page(
        *state, id, ask_password, 400,
        "Leave the user name and password out of the base URL: the token is the only credential.", "");
  if (token.empty())
    co_return co_await instance_page(*state, id, ask_password, 400, "A permanent YouTrack API token is required.", "");

  // Encryption happens before the label is checked, and its failure gives a 500.
  auto sealed = guarded([&] { return state->crypto.encrypt(token.expose()); });
  if (!sealed) co_return internal_error("encrypting the YouTrack token", sealed.error());
  std::optional<std::string> label;
  // An absent label and a whitespace-only label both store no label. The length limit applies to
  // the trimmed text.
  if (raw_label && !platform::text::is_blank(*raw_label)) label = std::string(platform::text::trim(*raw_label));
  if (label && label->size() > kMaxLabelBytes)
    co_return co_await instance_page(*state, id, ask_password, 400,
                                     fmt::format("The label is too long: at most {} bytes.", kMaxLabelBytes), "");

  // Another base URL or token hands the account's tool calls to whoever
  // runs that server: a copied cookie alone must not do it.
  if (ask_password) {
    // Reached only with a stale session; a recent one goes straight to storing.
    auto moved = co_await moves_the_account(*state, id, base_url, token);
    if (!moved) co_return internal_error("loading youtrack instance", moved.error());
    if (*moved) {
      auto checked =
          co_await gantry::web::check_password_again(*state, *account, form->optional("current_password"), request);
      // check_password_again's error is a full response and is returned unchanged.
      if (!checked) co_return std::move(checked.error());
      // When the check is held back, the crowded status is used, or 429 otherwise. Retry-After is
      // added only if instance_page kept that status and did not turn into a 500.
      if (checked->step == gantry::web::PasswordStep::held_back) {
        auto notice = checked->crowded ? gantry::web::crowded_notice(*checked->crowded)
                                       : gantry::web::back_off_notice(id, checked->blocked_until_ms);
        const std::uint16_t status = checked->crowded ? checked->crowded->status() : 429;
        auto page = co_await instance_page(*state, id, ask_password, status, std::move(notice.message), "");
        if (page.status == status) page.headers.set("Retry-After", std::to_string(notice.seconds));
        co_return page;
      }
      if (checked->step == gantry::web::PasswordStep::wrong) {
        // A submission with no password at all is not logged; a wrong one is logged with the
        // account id only.
        if (!checked->absent)
          platform::log::info(kTarget, "youtrack instance not changed: wrong current password", {{"account_id", id}});
        co_return co_await instance_page(*state, id, ask_password, 400,
                                         "Enter your current password to change the base URL or the token.", "");
      }
    }
  }

  const std::int64_t now = gantry::db::now_unix();
  auto stored = co_await attempt(Work::store, [&] {
    gantry::instances::upsert_youtrack_instance(state->pool, id, base_url, *sealed, label, now);
    return true;
  });
  // A failure here stores nothing, and no probe is made.
  if (!stored) co_return internal_error("storing the youtrack instance", stored.error());
  // The URL is logged only in the form base_url_for_log gives.
  platform::log::info(kTarget, "youtrack instance stored for account",
                      {{"account_id", id}, {"base_url", gantry::instances::base_url_for_log(base_url)}});

  // The row is already saved, so a failed probe leaves it stored but unverified. The sealed token
  // is passed so that only this exact row can be marked.
  co_return co_await check_and_answer(*state, id, base_url, token, *sealed, "Saved and connected as ", ask_password);
}

Task<Response> instance_test(const SharedState& state, Request& request) {
  auto account = co_await gantry::web::current_account(*state, request.headers);
  if (!account) co_return gantry::web::redirect_with_cookie("/login");
  const std::int64_t id = account->id;
  // Testing works from the stored row, not from any form input.
  auto row = co_await attempt(Work::store, [&] { return gantry::instances::get_youtrack_instance(state->pool, id); });
  if (!row) co_return internal_error("loading youtrack instance", row.error());
  // With nothing stored, the user is sent back to the form.
  if (!*row) co_return gantry::web::redirect_with_cookie("/instance");

  auto token = guarded([&] { return state->crypto.decrypt((*row)->token_enc); });
  if (!token) co_return internal_error("decrypting the stored YouTrack token", token.error());
  // A decrypted token that is not UTF-8 gives a 500 before any request is sent with it.
  if (!platform::text::valid_utf8(token->expose()))
    co_return internal_error("decoding the stored YouTrack token", "the opened token is not UTF-8 text");

  // The stored token_enc is passed through, so the row is marked only if it still holds this token
  // when the probe ends.
  co_return co_await check_and_answer(*state, id, (*row)->base_url, *token, (*row)->token_enc, "Connected as ",
                                      !password_is_recent(*state, request.headers));
}

Task<Response> instance_remove(const SharedState& state, Request& request) {
  auto account = co_await gantry::web::current_account(*state, request.headers);
  if (!account) co_return gantry::web::redirect_with_cookie("/login");
  const std::int64_t id = account->id;
  // Any value the delete returns is not inspected; only a store failure changes the answer.
  auto removed =
      co_await attempt(Work::store, [&] { return gantry::instances::delete_youtrack_instance(state->pool, id); });
  if (!removed) co_return internal_error("removing the youtrack instance", removed.error());
  platform::log::info(kTarget, "youtrack instance removed for account", {{"account_id", id}});
  // Goes back to the form, which now shows a blank, unconfigured instance.
  co_return gantry::web::redirect_with_cookie("/instance");
}

}  // namespace

// NotYouTrack breaks out to the shared fallback text at the end, which also covers any value not
// listed in the switch.
std::string message(InstanceProbe probe, std::string_view base_url) {
  switch (probe) {
    case InstanceProbe::Rejected:
      return "YouTrack rejected this token. Mint a fresh permanent token in YouTrack under Profile -> Account "
             "Security -> Tokens, give it the YouTrack scope, and paste it here.";
    case InstanceProbe::Unreachable:
      return fmt::format("Could not reach {}. Check the base URL and that the host is reachable.", base_url);
    case InstanceProbe::AnswerTooLarge:
      return fmt::format(
          "{} answered with more than {} bytes for the signed-in user, which YouTrack never does. Check the base URL "
          "points at YouTrack, for example {}.",
          base_url, kMaxProbeBodyBytes, gantry::web::kExampleYouTrackUrl);
    case InstanceProbe::LoginTooLong:
      return fmt::format("{} answered with a login longer than {} bytes, which this page does not show.", base_url,
                         kMaxShownNameBytes);
    case InstanceProbe::NameTooLong:
      return fmt::format("{} answered with a full name longer than {} bytes, which this page does not show.",
                         base_url, kMaxShownNameBytes);
    case InstanceProbe::NotYouTrack:
      break;
  }
  return fmt::format(
      "{} responded, but not like a YouTrack instance. Check the base URL points at YouTrack, for example {}.",
      base_url, gantry::web::kExampleYouTrackUrl);
}

// For example, login "root" with full name "Root User" gives "root (Root User)", and an empty full
// name gives just "root".
std::string resolved_login(const tallow::model::User& user) {
  if (user.full_name.empty()) return user.login;
  return fmt::format("{} ({})", user.login, user.full_name);
}

std::expected<std::string, InstanceProbe> probe_instance(const std::string& base_url, const platform::Secret& token) {
  try {
    tallow::ClientOptions options = upstream_options();
    // The probe's client uses the usual upstream options but caps the answer at
    // kMaxProbeBodyBytes.
    options.max_body_bytes = kMaxProbeBodyBytes;
    const tallow::Client client(base_url, token, std::move(options));
    const tallow::model::User user = tallow::api::get_user_me(client);
    // Checked in order: an empty login, then the login's length, then the full name's length; each
    // stops at its first failure.
    if (user.login.empty()) return std::unexpected(InstanceProbe::NotYouTrack);
    if (user.login.size() > kMaxShownNameBytes) return std::unexpected(InstanceProbe::LoginTooLong);
    if (user.full_name.size() > kMaxShownNameBytes) return std::unexpected(InstanceProbe::NameTooLong);
    return resolved_login(user);
  } catch (const tallow::ClientError& error) {
    // 401 and 403 give Rejected. Any other status and any decode error give NotYouTrack. A
    // transport error over the body limit gives AnswerTooLarge, and any other transport error
    // gives Unreachable. Exceptions other than ClientError propagate to guarded in probe_for.
    switch (error.kind()) {
      case tallow::ClientError::Kind::Status:
        if (error.status_code() == 401 || error.status_code() == 403) return std::unexpected(InstanceProbe::Rejected);
        return std::unexpected(InstanceProbe::NotYouTrack);
      case tallow::ClientError::Kind::Decode:
        return std::unexpected(InstanceProbe::NotYouTrack);
      case tallow::ClientError::Kind::Transport:
        if (tallow::exceeded_body_limit(error)) return std::unexpected(InstanceProbe::AnswerTooLarge);
        break;
    }
    return std::unexpected(InstanceProbe::Unreachable);
  }
}

// Each handler captures the shared state by copy, so every route has it for as long as the router
// lives.
platform::http::Router routes(const SharedState& state) {
  http::Router router;
  router.get("/instance", [state](Request& r) { return instance_form(state, r); });
  router.post("/instance", [state](Request& r) { return instance_set(state, r); });
  router.post("/instance/test", [state](Request& r) { return instance_test(state, r); });
  router.post("/instance/remove", [state](Request& r) { return instance_remove(state, r); });
  return router;
}

}  // namespace marrow::web::instance
