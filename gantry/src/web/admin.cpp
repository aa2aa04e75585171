/*
 * Serves the administrator console: a dashboard listing accounts and settings, one POST route per
 * account action, and a settings form. Each POST handler first reads and parses its form, then
 * confirms through require_admin that the caller is a signed-in administrator, and only then runs
 * its blocking store work through store(). Failed store work is logged and answered with a generic
 * 500 page, while success redirects back to the console. The account actions come from one static
 * table, and add_admin_routes binds each route to a reference into that table, so the table has to
 * outlive the router.
 */
#include "gantry/web/admin.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gantry/web/calls.hpp"
#include "gantry/store.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/responses.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/readers.hpp"
#include "platform/log/log.hpp"
#include "platform/text.hpp"

namespace gantry::web::admin {

namespace {

namespace http = platform::http;
using http::Request;
using http::Response;
using http::Task;

// Log target shared by every warning and error this file writes, so console events can be filtered
// together.
constexpr std::string_view kTarget = "gantry::web::admin";

// A store call off the io threads. The console logs only the outermost
// context of a failure (the failing step), so the chain is not joined here.
template <class Fn>
auto store(Fn fn) {
  // The result is an expected whose error is only the exception's message text, which callers hand
  // straight to internal_error as the logged detail.
  return detail::attempt_with(http::Work::store, std::move(fn),
                              [](const std::exception& error) { return std::string(error.what()); });
}

// Decimal digits with one optional sign, within 64 bits; the refusals read
// like the form reader's own.
std::expected<std::int64_t, http::Rejection> parse_account_id(std::string_view text) {
  // One leading sign is stripped only for the digit check: "+42" checks "42", "-" leaves nothing
  // and is refused as empty, and "+-5" fails on the '-' as an invalid digit.
  const std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return std::unexpected(http::form_rejection("account_id: cannot parse integer from empty string"));
  for (const char c : digits)
    if (c < '0' || c > '9') return std::unexpected(http::form_rejection("account_id: invalid digit found in string"));
  // from_chars takes a minus sign but no plus sign.
  const std::string_view number = text.starts_with('+') ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Only overflow can fail here, since the digits were already checked. "9223372036854775808"
  // reports too large, and the same digits after '-' minus one more report too small; the sign of
  // the original text picks the message.
  if (error == std::errc::result_out_of_range || end != number.data() + number.size())
    return std::unexpected(http::form_rejection(text.starts_with('-')
                                                    ? "account_id: number too small to fit in target type"
                                                    : "account_id: number too large to fit in target type"));
  return value;
}

// Both a missing or unreadable form and a bad number come back as the same Rejection type, so the
// caller turns either one into a response with a single call.
Task<std::expected<std::int64_t, http::Rejection>> account_id_form(Request& request) {
  auto form = co_await http::read_form(request);
  if (!form) co_return std::unexpected(form.error());
  auto text = form->required("account_id");
  if (!text) co_return std::unexpected(text.error());
  co_return parse_account_id(*text);
}

// Ban and delete of one's own account are refused; everything else an
// administrator may do to themselves.
std::optional<Response> reject_self_action(const db::Account& admin, std::int64_t target, std::string_view verb) {
  // Only the caller's own id is refused. Any other target passes, including another administrator.
  if (target != admin.id) return std::nullopt;
  platform::log::warn(kTarget, "admin self-action refused: an administrator cannot ban or delete their own account",
                      {{"account_id", target}, {"verb", verb}});
  return error_page(400, fmt::format("You cannot {} your own administrator account. Manage it from your account page.",
                                     verb));
}

// One row of the account-action table: the POST path, the verb that makes the action refused on
// one's own account, the log context used if the store call fails, the store operation to run, and
// whether the account's open upstream access is ended after it.
struct AccountAction {
  std::string_view path;
  std::optional<std::string_view> self_verb;  // set: refused on one's own account
  std::string_view context;
  std::function<void(const db::Pool&, std::int64_t)> run;
  bool ends_access = false;  // what the account holds open ends too
};

// Built once on first use and never changed afterwards, so references into it stay valid. In the
// table, ban and delete refuse self-action, and ban, force-logout and delete also end upstream
// access.
const std::vector<AccountAction>& account_actions() {
  static const std::vector<AccountAction> actions = {
      {"/admin/accounts/ban", "ban", "banning account",
       [](const db::Pool& pool, std::int64_t id) { db::ban_account_and_revoke_tokens(pool, id); }, true},
      {"/admin/accounts/unban", std::nullopt, "unbanning account",
       [](const db::Pool& pool, std::int64_t id) { db::set_account_status(pool, id, "active"); }},
      {"/admin/accounts/force-logout", std::nullopt, "forcing logout",
       [](const db::Pool& pool, std::int64_t id) { db::force_logout_account(pool, id); }, true},
      {"/admin/accounts/reset-totp", std::nullopt, "resetting second factor",
       [](const db::Pool& pool, std::int64_t id) { db::reset_totp(pool, id); }},
      {"/admin/accounts/delete", "delete", "deleting account",
       [](const db::Pool& pool, std::int64_t id) { db::delete_account(pool, id); }, true},
  };
  return actions;
}

// The order is fixed: form and id first, then the administrator check, then the self-action
// refusal, then the store change. An unparsable id therefore gets the form's rejection before the
// caller's rights are checked.
Task<Response> account_action(const SharedState& state, const AccountAction& action, Request& request) {
  auto id = co_await account_id_form(request);
  if (!id) co_return id.error().response();
  auto admin = co_await require_admin(*state, request.headers);
  if (!admin) co_return std::move(admin.error());
  if (action.self_verb)
    if (auto refusal = reject_self_action(*admin, *id, *action.self_verb)) co_return std::move(*refusal);
  // The lambda captures by reference, which holds because the coroutine frame stays alive while it
  // waits for the store threads to finish.
  const std::int64_t target = *id;
  auto done = co_await store([&] {
    action.run(state->pool, target);
    return true;
  });
  // A failed store change returns here, before any upstream access is ended.
  if (!done) co_return internal_error(action.context, done.error());
  // Upstream access is ended only after the store change succeeded, so a failed ban leaves open
  // connections as they were.
  if (action.ends_access) state->upstream->end_account(target);
  co_return redirect_with_cookie("/admin/accounts");
}

Task<Response> settings_set(const SharedState& state, Request& request) {
  auto form = co_await http::read_form(request);
  if (!form) co_return form.error().response();
  auto key = form->required("key");
  if (!key) co_return key.error().response();
  // A missing value is stored as an empty string rather than refused, and the value is kept
  // untrimmed.
  const std::string value = form->optional("value").value_or("");
  auto admin = co_await require_admin(*state, request.headers);
  if (!admin) co_return std::move(admin.error());
  // Only the key is trimmed: "  theme " is saved as "theme", and a key made only of spaces is
  // refused with a 400.
  const std::string trimmed(platform::text::trim(*key));
  if (trimmed.empty()) co_return error_page(400, "Setting key must not be empty");
  auto saved = co_await store([&] {
    db::set_setting(state->pool, trimmed, value);
    return true;
  });
  if (!saved) co_return internal_error("saving setting", saved.error());
  co_return redirect_with_cookie("/admin");
}

}  // namespace

Response forbidden() { return error_page(403, "Forbidden: administrator access is required."); }

// The detail goes only to the log under context, and the page shows a fixed message, so store
// errors never reach the browser.
Response internal_error(std::string_view context, std::string_view error) {
  platform::log::error(kTarget, context, {{"error", error}});
  return error_page(500, "Internal Server Error");
}

// Both refusals give the same 403 page and differ only in the logged warning. On success the
// account is returned, so callers can use its id and email.
Task<std::expected<db::Account, Response>> require_admin(const AppState& state, const http::Headers& headers) {
  auto account = co_await current_account(state, headers);
  if (!account) {
    platform::log::warn(kTarget, "admin access denied: no authenticated session");
    co_return std::unexpected(forbidden());
  }
  if (!account->is_admin) {
    platform::log::warn(kTarget, "admin access denied: not an administrator", {{"account_id", account->id}});
    co_return std::unexpected(forbidden());
  }
  co_return std::move(*account);
}

// Turns seconds since the epoch into a UTC calendar date as YYYY-MM-DD. Values outside the range
// that the bounds allow are replaced by 0, so they show as 1970-01-01. For example, 86400 gives
// "1970-01-02".
std::string format_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  constexpr std::int64_t first = sys_seconds(sys_days(year(-9999) / January / 1)).time_since_epoch().count();
  constexpr std::int64_t last = 253'402'300'799;  // 9999-12-31T23:59:59Z
  const std::int64_t value = unix_seconds >= first && unix_seconds <= last ? unix_seconds : 0;
  const year_month_day date(floor<days>(sys_seconds(seconds(value))));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// Three store calls run one after another, and any failure ends in a 500 page naming the step.
// Rows are moved into the page, so they are not read again after the loop.
Task<Response> dashboard(const SharedState& state, Request& request) {
  auto admin = co_await require_admin(*state, request.headers);
  if (!admin) co_return std::move(admin.error());
  auto connected = co_await store([&] { return state->upstream->connected_account_ids(state->pool); });
  if (!connected) co_return internal_error("checking upstream connections", connected.error());
  auto rows = co_await store([&] { return db::list_admin_account_rows(state->pool); });
  if (!rows) co_return internal_error("listing accounts", rows.error());
  auto settings = co_await store([&] { return db::list_settings(state->pool); });
  if (!settings) co_return internal_error("listing settings", settings.error());

  AdminTemplate page{admin->email, {}, {}};
  page.accounts.reserve(rows->size());
  for (auto& row : *rows) {
    // An account counts as active only when its status is exactly "active"; every other status
    // leaves the flag false.
    const bool active = row.status == "active";
    // Each row is marked as connected when the upstream reports its id, and marked as the viewer's
    // own when it matches the signed-in administrator.
    page.accounts.push_back(AccountRow{row.id, std::move(row.email), row.is_admin, row.totp_enrolled,
                                       std::move(row.status), connected->contains(row.id),
                                       format_date(row.created_at), active, row.id == admin->id});
  }
  page.settings.reserve(settings->size());
  for (auto& setting : *settings) page.settings.push_back(SettingRow{std::move(setting.key), std::move(setting.value)});
  co_return render(200, page);
}

// Both GET paths show the same dashboard. Each action route captures a reference into the static
// table, which lives for the whole run.
void add_admin_routes(http::Router& router, const SharedState& state) {
  router.get("/admin", [state](Request& r) { return dashboard(state, r); });
  router.get("/admin/accounts", [state](Request& r) { return dashboard(state, r); });
  for (const AccountAction& action : account_actions())
    router.post(std::string(action.path), [state, &action](Request& r) { return account_action(state, action, r); });
  router.post("/admin/settings", [state](Request& r) { return settings_set(state, r); });
}

}  // namespace gantry::web::admin
