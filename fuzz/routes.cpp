// Whole requests to the web service's router, built as `vorn mcp serve`
// builds it, on a SQLite file of its own. An input is a request as text:
//   METHOD SP TARGET LF, then "Name: value" lines, an empty line, the body.
// Seeds carry placeholders the target fills in before the request runs, so
// the fuzzer starts past sign-in: @session@ (a signed-in account's cookie),
// @admin@ (the administrator's), @token@ (an access token), @refresh@ (a
// refresh token), @client@ (a registered client) and @code@ (an
// authorization code whose PKCE verifier is @verifier@). Each is made again
// when a request has used it up. What must hold: no crash, no sanitizer
// report, every request answered.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <pthread.h>
#include <unistd.h>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/passwords.hpp"
#include "gantry/store.hpp"
#include "gantry/web/session.hpp"
#include "gantry/web/state.hpp"
#include "marrow/web/mcp.hpp"
#include "marrow/web/service.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/router.hpp"
#include "platform/os/digest.hpp"

namespace {

namespace http = platform::http;
namespace net = boost::asio;

constexpr std::string_view kPassword = "correct horse battery";
constexpr std::string_view kUser = "user@example.com";
constexpr std::string_view kAdmin = "admin@example.com";
constexpr std::string_view kClient = "fuzz-client";
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kCallback = "http://127.0.0.1:5555/cb";
constexpr std::int64_t kFarFuture = 4102444800;  // 2100-01-01

struct Fixture {
  gantry::web::SharedState state;
  http::Router router;
  std::string password_hash;
  std::string user_cookie, admin_cookie;
  std::int64_t user_epoch = -1, admin_epoch = -1;
  std::string token, refresh, code;
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> guard = net::make_work_guard(io);
};

Fixture* fixture = nullptr;

std::string challenge_of(std::string_view verifier) {
  const auto digest = platform::os::sha256(verifier);
  return gantry::crypto::base64url(digest.data(), digest.size());
}

// The account as the seeds expect it (present, active, no second factor),
// made again after a request deleted, banned or enrolled it; its cookie
// follows its session epoch.
gantry::db::Account ensure_account(std::string_view email, bool admin) {
  const auto& pool = fixture->state->pool;
  auto account = gantry::db::get_account_by_email(pool, email);
  if (!account) account = gantry::db::create_account(pool, email, fixture->password_hash, admin);
  if (account->status != "active") gantry::db::set_account_status(pool, account->id, "active");
  if (account->totp_enrolled_at) gantry::db::reset_totp(pool, account->id);
  return *account;
}

// A token or code the seeds name: a new one when a request has used it up,
// revoked it or removed its account.
template <class Valid, class Mint>
void keep(std::string& value, std::string_view base, Valid valid, Mint mint) {
  if (!value.empty() && valid(gantry::crypto::sha256_hex(value))) return;
  static int serial = 0;
  value = std::string(base) + "-" + std::to_string(++serial);
  mint(gantry::crypto::sha256_hex(value));
}

void refresh_fixture() {
  const auto seal = [](const gantry::db::Account& account, std::int64_t& epoch, std::string& cookie) {
    if (account.session_epoch == epoch && !cookie.empty()) return;
    epoch = account.session_epoch;
    gantry::web::BrowserSession session;
    session.account_id = account.id;
    session.session_epoch = account.session_epoch;
    session.issued_at = gantry::db::now_unix();
    cookie = std::string(gantry::web::kSessionCookie) + "=" + session.seal(fixture->state->signer).value();
  };
  const auto user = ensure_account(kUser, false);
  seal(user, fixture->user_epoch, fixture->user_cookie);
  seal(ensure_account(kAdmin, true), fixture->admin_epoch, fixture->admin_cookie);
  const auto& pool = fixture->state->pool;
  if (!gantry::db::get_oauth_client(pool, kClient))
    gantry::db::insert_oauth_client(pool, kClient, std::nullopt, "[\"" + std::string(kCallback) + "\"]",
                                    "Fuzz Client", std::nullopt);
  const auto now = gantry::db::now_unix();
  keep(fixture->token, "fuzz-access-token", [&](const std::string& hash) {
    const auto token = gantry::db::get_valid_access_token(pool, hash, now);
    return token && token->account_id == user.id;
  }, [&](const std::string& hash) {
    gantry::db::insert_access_token(pool, hash, kClient, user.id, std::nullopt, kFarFuture);
  });
  keep(fixture->refresh, "fuzz-refresh-token", [&](const std::string& hash) {
    const auto token = gantry::db::get_valid_refresh_token(pool, hash, now);
    return token && token->account_id == user.id;
  }, [&](const std::string& hash) {
    gantry::db::insert_refresh_token(pool, hash, kClient, user.id, kFarFuture, std::nullopt);
  });
  keep(fixture->code, "fuzz-authorization-code", [&](const std::string& hash) {
    const auto code = gantry::db::get_authorization_code(pool, hash);
    return code && !code->used && code->account_id == user.id;
  }, [&](const std::string& hash) {
    gantry::db::insert_authorization_code(pool, hash, kClient, user.id, kCallback, challenge_of(kVerifier),
                                          std::nullopt, kFarFuture);
  });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A streamed answer's peer that has gone at once: the stream ends at its
// first send or wait.
class GoneWriter final : public http::StreamWriter {
 public:
  http::Task<bool> send(std::string_view) override { co_return false; }
  http::Task<bool> wait(std::chrono::milliseconds) override { co_return false; }
  bool closing() const override { return true; }
};

http::Task<bool> answer(http::Request& request) {
  http::Response response;
  // The connection answers 500 to a handler that throws; so does this.
  try {
    response = co_await fixture->router.handle(request);
  } catch (...) {
    co_return false;
  }
  if (response.stream) {
    GoneWriter writer;
    co_await response.stream(writer);
  }
  co_return true;
}

// Four times what the deepest request the service accepts needs here.
constexpr std::size_t kRequestStack = 512 * 1024;

void* serve(void* request) {
  auto done = net::co_spawn(fixture->io, answer(*static_cast<http::Request*>(request)), net::use_future);
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) fixture->io.run_one();
  done.get();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Whatever URL a request names, YouTrack calls go to a closed loopback port.
  for (const char* name : {"ALL_PROXY", "all_proxy", "http_proxy", "HTTPS_PROXY", "https_proxy"})
    setenv(name, "http://127.0.0.1:9", 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  // In memory where the system has it: a commit's sync then costs nothing.
  std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vorn-routes-XXXXXX" : "/tmp/vorn-routes-XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  static std::string made;
  made = dir;
  std::atexit([] { std::filesystem::remove_all(made); });
  const std::string url = "sqlite://" + dir + "/store.db";
  http::set_blocking_bounds({.store = 2, .hashing = 2});
  auto config = gantry::web::HttpConfig::make("127.0.0.1:0", url, "http://localhost:8080", std::string(kAdmin));
  auto pool = gantry::db::open_with(url, gantry::instances::instance_migrations());
  auto directory = std::make_shared<const marrow::web::McpDirectory>();
  auto state = std::make_shared<const gantry::web::AppState>(gantry::web::AppState{
      std::move(config), std::move(pool), directory,
      gantry::crypto::decode_master_key("MARROW_MASTER_KEY", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
      gantry::web::decode_session_key("MARROW_SESSION_KEY", "HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")});
  fixture = new Fixture{state, marrow::web::build_router(state, *directory), gantry::password::hash_password(kPassword)};
  refresh_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  replace_all(text, "@session@", fixture->user_cookie);
  replace_all(text, "@admin@", fixture->admin_cookie);
  replace_all(text, "@token@", fixture->token);
  replace_all(text, "@refresh@", fixture->refresh);
  replace_all(text, "@client@", kClient);
  replace_all(text, "@code@", fixture->code);
  replace_all(text, "@verifier@", kVerifier);

  std::string_view rest = text;
  const std::string_view start = next_line(rest);
  const std::size_t space = start.find(' ');
  if (space == std::string_view::npos || space == 0) return 0;
  http::Headers headers;
  for (std::string_view line = next_line(rest); !line.empty(); line = next_line(rest)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return 0;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    headers.add(line.substr(0, colon), std::string(value));
  }
  auto request = http::Request::make(std::string(start.substr(0, space)), std::string(start.substr(space + 1)),
                                     std::move(headers), std::string(rest));
  request.remote = {"127.0.0.1", 40000};

  // On a small stack, so that a recursion outside data drives too deep shows
  // at depths a fuzzer reaches rather than only near the 8 MiB of a thread.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kRequestStack);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, serve, &request) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  refresh_fixture();
  return 0;
}
