#include "marrow/web/mcp.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "gantry/instances.hpp"
#include "gantry/web/auth_mw.hpp"
#include "gantry/web/serve.hpp"
#include "marrow/web/config.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/mcp/http.hpp"
#include "platform/text.hpp"
#include "tallow/client.hpp"
#include "upstream.hpp"

namespace marrow::web {

namespace http = platform::http;

namespace {

constexpr std::string_view kTarget = "marrow::web::mcp";
// What one account may hold at most: calls under way and waiting, sessions,
// open GET streams. With the calls' own POSTs that is 112 connections; a
// lower connection cap scales it down (see account_share).
constexpr std::size_t kCallsPerAccount = 16;
constexpr std::size_t kQueuedCallsPerAccount = 64;
constexpr std::size_t kSessionsPerAccount = 128;
constexpr std::size_t kStreamsPerAccount = 32;

std::string owner_text(std::int64_t account_id) { return std::to_string(account_id); }

// What one account may hold on "/mcp" when the server takes at most
// `connection_cap` connections: about an eighth of them, split between calls
// under way, calls waiting and GET streams; at a cap of 1,024 or more the
// full 16, 64 and 32.
struct AccountShare {
  std::size_t calls = 0;
  std::size_t queued = 0;
  std::size_t streams = 0;
};

AccountShare account_share(std::size_t connection_cap) {
  // An eighth of the cap each: a handful of accounts can never fill it.
  const std::size_t share = std::max<std::size_t>(connection_cap / 8, 3);
  AccountShare out;
  out.calls = std::min(kCallsPerAccount, std::max<std::size_t>(1, share / 2));
  out.streams = std::min(kStreamsPerAccount, std::max<std::size_t>(1, share / 4));
  const std::size_t held = out.calls + out.streams;
  out.queued = std::min(kQueuedCallsPerAccount, share > held ? share - held : 0);
  return out;
}


// The account's stored instance, or the failure naming the page to add one.
gantry::instances::YouTrackInstance stored_instance(const gantry::web::AppState& state, std::int64_t account_id) {
  auto row = gantry::instances::get_youtrack_instance(state.pool, account_id);
  if (!row) throw std::runtime_error(state.upstream->not_configured_message(state.config.public_url("/instance")));
  return std::move(*row);
}

// The client made from a stored row, with the texts of its failures.
tallow::Client client_from_row(const gantry::web::AppState& state, const gantry::instances::YouTrackInstance& row) {
  platform::Secret token = state.crypto.decrypt(row.token_enc);
  if (!platform::text::valid_utf8(token.expose())) throw std::runtime_error("the stored YouTrack token is not valid UTF-8");
  return tallow::Client(row.base_url, std::move(token), upstream_options());
}

class StoreAccounts final : public AccountClients {
 public:
  explicit StoreAccounts(gantry::web::SharedState state) : state_(std::move(state)) {}

  // Runs on the tool call's worker thread, so the store call may block.
  // The row is read on every call, so a changed or removed instance takes
  // effect at once; the client made from it is kept while the row stays
  // the same, so calls reuse its connections instead of opening new ones.
  std::expected<ClientHandle, std::string> client_for(std::int64_t account_id) const override {
    try {
      const auto row = stored_instance(*state_, account_id);
      if (auto kept = cached(account_id, row)) return kept;
      auto client = std::make_shared<const tallow::Client>(client_from_row(*state_, row));
      keep(account_id, row, client);
      return client;
    } catch (const std::exception& e) {
      forget(account_id);  // a removed instance, or one that no longer opens
      return std::unexpected(platform::error_chain(e).front());
    }
  }

 private:
  struct Kept {
    std::string base_url;
    gantry::Bytes token_enc;
    ClientHandle client;
    std::uint64_t used = 0;  // when last handed out, in hand-outs
  };
  static constexpr std::size_t kMaxKept = kKeptClients;

  ClientHandle cached(std::int64_t account_id, const gantry::instances::YouTrackInstance& row) const {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(account_id);
    if (it == kept_.end() || it->second.base_url != row.base_url || it->second.token_enc != row.token_enc) return {};
    it->second.used = ++uses_;
    return it->second.client;
  }
  // Past the bound the client used longest ago goes, not a busy account's.
  void keep(std::int64_t account_id, const gantry::instances::YouTrackInstance& row, ClientHandle client) const {
    std::lock_guard lock(mutex_);
    if (kept_.size() >= kMaxKept && !kept_.contains(account_id))
      kept_.erase(std::ranges::min_element(kept_, {}, [](const auto& entry) { return entry.second.used; }));
    kept_[account_id] = Kept{row.base_url, row.token_enc, std::move(client), ++uses_};
  }
  void forget(std::int64_t account_id) const {
    std::lock_guard lock(mutex_);
    kept_.erase(account_id);
  }

  gantry::web::SharedState state_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::int64_t, Kept> kept_;
  mutable std::uint64_t uses_ = 0;
};

// The bearer layer's principal, as the server core reads the caller.
http::Layer caller_from_principal() {
  return [](http::Request& request, const http::Handler& next) -> http::Task<http::Response> {
    if (const auto* principal = request.extensions.get<gantry::web::Principal>())
      request.extensions.insert(CallerAccount{principal->account_id});
    co_return co_await next(request);
  };
}

}  // namespace

tallow::Client client_for_account(const gantry::web::AppState& state, std::int64_t account_id) {
  return client_from_row(state, stored_instance(state, account_id));
}

std::shared_ptr<const AccountClients> store_accounts(gantry::web::SharedState state) {
  return std::make_shared<const StoreAccounts>(std::move(state));
}

std::vector<std::string> allowed_hosts(const gantry::web::HttpConfig& config) {
  std::vector<std::string> hosts{"localhost", "127.0.0.1", "::1"};
  if (auto authority = gantry::web::public_authority(config.public_base_url)) hosts.push_back(std::move(*authority));
  return hosts;
}

void McpDirectory::end_account(std::int64_t account_id) const {
  std::function<void(std::int64_t)> end;
  {
    std::lock_guard lock(mutex_);
    end = end_;
  }
  if (end) end(account_id);
}

void McpDirectory::attach(std::function<void(std::int64_t)> end) const {
  std::lock_guard lock(mutex_);
  end_ = std::move(end);
}

http::Router mcp_router(const gantry::web::SharedState& state, const McpDirectory& directory,
                        std::size_t connection_cap) {
  const AccountShare share = account_share(connection_cap);
  platform::mcp::HttpTransportConfig config;
  config.allowed_hosts = allowed_hosts(state->config);
  config.allowed_origins = {state->config.public_base_url};
  // A session answers only the account that opened it.
  config.owner = [](const http::Request& request) {
    const auto* caller = request.extensions.get<CallerAccount>();
    return caller ? owner_text(caller->account_id) : std::string();
  };
  // An account whose YouTrack is slow or dead holds this many threads at
  // most; its further calls wait in its own queue, and other accounts' calls
  // are taken in turn, never behind them.
  config.calls_per_owner = share.calls;
  // Past these an account is answered at once, so it never holds more
  // than its share of the connections. Sessions hold no connection.
  config.calls_queued_per_owner = share.queued;
  config.sessions_per_owner = kSessionsPerAccount;
  config.streams_per_owner = share.streams;
  // "/mcp" as a whole leaves a quarter of the connections to the probes,
  // the pages and sign-in.
  config.streams_total = connection_cap / 4 * 3;
  // Answers not yet read and kept for resumption share one budget; what is
  // kept for resumption alone never takes more than a quarter of it.
  config.answer_budget = load_answer_budget();
  config.session.resumable_bytes_total = std::min(config.session.resumable_bytes_total, config.answer_budget / 4);
  config.diagnostics = [](std::string_view message) { platform::log::debug(kTarget, message); };
  auto accounts = store_accounts(state);
  auto service = std::make_shared<platform::mcp::StreamableHttpService>(
      [accounts] { return MarrowServer::per_account(accounts); }, std::move(config));
  // The directory holds the service weakly: the state outlives the router.
  directory.attach([weak = std::weak_ptr(service)](std::int64_t account_id) {
    if (auto s = weak.lock()) s->close_owner(owner_text(account_id));
  });
  http::Router router;
  router.mount("/mcp", [service, handler = service->handler()](http::Request& request) { return handler(request); });
  router.layer(caller_from_principal());
  router.layer(gantry::web::require_bearer(state));
  return router;
}

}  // namespace marrow::web
