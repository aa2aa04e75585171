// Whole requests to the web service's router, built as `vorn mcp serve`
// builds it, on a SQLite file of its own. An input is a request as text:
//   METHOD SP TARGET LF, then "Name: value" lines, an empty line, the body.
// Seeds carry placeholders the target fills in before the request runs, so
// the fuzzer starts past sign-in: @session@ (a signed-in account's cookie),
// @admin@ (the administrator's), @token@ (an access token), @refresh@ (a
// refresh token), @client@ (a registered client), @code@ (an authorization
// code whose PKCE verifier is @verifier@), @mcp@ (a live MCP session of the
// signed-in account, whose YouTrack is a fake one in this process), @second@
// (the cookie of an account with a second factor), @pending@ (a sign-in of
// that account waiting for its second factor), @stale-pending@ (the same
// from before a forced logout), @plain-pending@ (one of the signed-in
// account, which has no second factor), @recovery@ (a recovery code of the
// account with a second factor) and @totp@ (its code at the time the request
// runs, which also confirms the signed-in account's staged enrolment). Each is
// made again when a request has used it up. A streamed answer is read to its
// end, unless the request has the line "Fuzz-Reader: gone": then its reader
// leaves before the first event. "Fuzz-Failures: N" sends N wrong codes for
// @pending@ first ("N passwords": N wrong passwords for its account), which
// hold sign-ins back from 5 on; without it no failure is counted against
// that account. Neither line is passed on as a header. What must hold: no
// crash, no sanitizer report, every request answered.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/passwords.hpp"
#include "gantry/store.hpp"
#include "gantry/totp.hpp"
#include "gantry/web/second_factor.hpp"
#include "gantry/web/session.hpp"
#include "gantry/web/state.hpp"
#include "marrow/web/mcp.hpp"
#include "marrow/web/service.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/router.hpp"
#include "platform/log/log.hpp"
#include "platform/os/digest.hpp"

namespace {

namespace http = platform::http;
namespace net = boost::asio;

constexpr std::string_view kPassword = "correct horse battery";
constexpr std::string_view kUser = "user@example.com";
constexpr std::string_view kAdmin = "admin@example.com";
// Signs in with a second factor whose secret the target knows.
constexpr std::string_view kSecond = "second@example.com";
constexpr std::string_view kTotpSecret = "fuzz-totp-secret-20b";  // 20 bytes, as enrolment makes them
constexpr std::string_view kRecovery = "fuzz-recovery-code";
// Reached through the fake YouTrack, the proxy of every outside URL.
constexpr std::string_view kYouTrack = "http://youtrack.invalid";
constexpr std::string_view kClient = "fuzz-client";
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kCallback = "http://127.0.0.1:5555/cb";
constexpr std::int64_t kFarFuture = 4102444800;  // 2100-01-01
constexpr std::int64_t kRenewal = 10;             // seconds

struct Fixture {
  gantry::web::SharedState state;
  http::Router router;
  std::string password_hash;
  std::string user_cookie, admin_cookie;
  std::int64_t user_epoch = -1, admin_epoch = -1;
  std::string token, refresh, code;
  std::shared_ptr<const marrow::web::McpDirectory> directory;
  gantry::Bytes totp_sealed;  // kTotpSecret sealed once, so a stored copy can be told apart
  std::string second_cookie, pending_cookie, stale_pending_cookie, plain_pending_cookie;
  std::int64_t second_id = -1, second_epoch = -1, pending_epoch = -1, renewed_at = 0;
  std::optional<std::int64_t> second_last_step;
  std::string mcp_session;
  std::int64_t mcp_owner = -1;
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> guard = net::make_work_guard(io);
};

Fixture* fixture = nullptr;

std::string challenge_of(std::string_view verifier) {
  const auto digest = platform::os::sha256(verifier);
  return gantry::crypto::base64url(digest.data(), digest.size());
}

// An account the seeds name, present and active again after a request
// deleted or banned it.
gantry::db::Account ensure_present(std::string_view email, bool admin) {
  const auto& pool = fixture->state->pool;
  auto account = gantry::db::get_account_by_email(pool, email);
  if (!account) account = gantry::db::create_account(pool, email, fixture->password_hash, admin);
  if (account->status != "active") gantry::db::set_account_status(pool, account->id, "active");
  return *account;
}

// The account as the seeds expect it (present, active, no second factor),
// made again after a request deleted, banned or enrolled it; its cookie
// follows its session epoch.
gantry::db::Account ensure_account(std::string_view email, bool admin) {
  auto account = ensure_present(email, admin);
  if (account.totp_enrolled_at) {
    gantry::db::reset_totp(fixture->state->pool, account.id);
    account.totp_secret_enc.reset();
    account.totp_enrolled_at.reset();
    account.totp_last_step.reset();
    account.totp_staged_secret_enc.reset();
  }
  return account;
}

std::span<const std::uint8_t> totp_secret() { return gantry::as_bytes(kTotpSecret); }

// A secret staged with the known one, so that @totp@ confirms an enrolment.
void stage_totp(const gantry::db::Account& account) {
  if (account.totp_staged_secret_enc != fixture->totp_sealed)
    gantry::db::set_totp_secret(fixture->state->pool, account.id, fixture->totp_sealed);
}

// The account that signs in with a second factor: enrolled with the known
// secret, steps of the code's window still unspent and its recovery code
// unused, so that its seeds reach the checks themselves.
gantry::db::Account ensure_second_factor() {
  const auto& pool = fixture->state->pool;
  const std::int64_t step = gantry::totp::step_at(gantry::db::now_unix());
  auto account = ensure_present(kSecond, false);
  const std::vector<std::string> recovery{gantry::crypto::sha256_hex(kRecovery)};
  const bool enrolled = account.totp_enrolled_at && account.totp_secret_enc == fixture->totp_sealed;
  if (!enrolled || (account.totp_last_step && *account.totp_last_step >= step)) {
    // Enrolling again is the one way to spend fewer steps.
    gantry::db::set_totp_secret(pool, account.id, fixture->totp_sealed);
    gantry::db::complete_totp_enrolment(pool, account.id, fixture->totp_sealed, step - 2, recovery);
    account.totp_last_step = step - 2;
    account.totp_staged_secret_enc.reset();
  } else if (gantry::db::count_unused_recovery_codes(pool, account.id) == 0) {
    gantry::db::replace_recovery_codes(pool, account.id, recovery);
  }
  stage_totp(account);
  // Wrong codes and passwords come from many inputs at once; counted on,
  // they would hold the account back for nearly every input. An input asks
  // for a count of its own (Fuzz-Failures).
  if (account.signin_failures != 0 || account.signin_blocked_until != 0)
    gantry::db::reset_signin_failures(pool, account.id);
  gantry::web::reset_second_factor_failures(account.id);
  return account;
}

// The code of the lowest step of the window not yet spent, so that each of
// several requests within one step finds one.
std::string totp_code() {
  std::int64_t step = gantry::totp::step_at(gantry::db::now_unix()) - 1;
  if (fixture->second_last_step) step = std::max(step, *fixture->second_last_step + 1);
  return gantry::totp::code_at_step(totp_secret(), step);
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

std::string seal_cookie(const gantry::web::BrowserSession& session) {
  return std::string(gantry::web::kSessionCookie) + "=" + session.seal(fixture->state->signer).value();
}

void open_mcp_session(std::int64_t owner);

void refresh_fixture() {
  const auto seal = [](const gantry::db::Account& account, std::int64_t& epoch, std::string& cookie) {
    if (account.session_epoch == epoch && !cookie.empty()) return;
    epoch = account.session_epoch;
    gantry::web::BrowserSession session;
    session.account_id = account.id;
    session.session_epoch = account.session_epoch;
    session.issued_at = gantry::db::now_unix();
    cookie = seal_cookie(session);
  };
  const auto user = ensure_account(kUser, false);
  seal(user, fixture->user_epoch, fixture->user_cookie);
  stage_totp(user);
  seal(ensure_account(kAdmin, true), fixture->admin_epoch, fixture->admin_cookie);
  const auto second = ensure_second_factor();
  fixture->second_last_step = second.totp_last_step;
  seal(second, fixture->second_epoch, fixture->second_cookie);
  // What requests may take away or change (the pending sign-in's age, the
  // signed-in account's YouTrack) stays so for a few seconds, so that what
  // follows from it is reached too; then it is back.
  const auto now = gantry::db::now_unix();
  const auto& pool = fixture->state->pool;
  const bool renew = now - fixture->renewed_at >= kRenewal;
  if (renew || second.id != fixture->second_id || second.session_epoch != fixture->pending_epoch ||
      user.id != fixture->mcp_owner) {
    fixture->second_id = second.id;
    fixture->pending_epoch = second.session_epoch;
    fixture->renewed_at = now;
    gantry::web::BrowserSession pending;
    pending.session_epoch = second.session_epoch;
    pending.pending_account_id = second.id;
    pending.issued_at = now;
    fixture->pending_cookie = seal_cookie(pending);
    // The same sign-in after a forced logout, and one of an account with no
    // second factor.
    pending.session_epoch = second.session_epoch + 1;
    fixture->stale_pending_cookie = seal_cookie(pending);
    pending.session_epoch = user.session_epoch;
    pending.pending_account_id = user.id;
    fixture->plain_pending_cookie = seal_cookie(pending);
  }
  // One a request set in its place goes too: an https one costs each call
  // its retries, as the fake YouTrack opens no tunnel.
  if (renew || user.id != fixture->mcp_owner) {
    const auto instance = gantry::instances::get_youtrack_instance(pool, user.id);
    if (!instance || instance->base_url != kYouTrack)
      gantry::instances::upsert_youtrack_instance(pool, user.id, kYouTrack,
                                                  fixture->state->crypto.encrypt("perm:fuzz"), std::nullopt, now);
  }
  if (!gantry::db::get_oauth_client(pool, kClient))
    gantry::db::insert_oauth_client(pool, kClient, std::nullopt, "[\"" + std::string(kCallback) + "\"]",
                                    "Fuzz Client", std::nullopt);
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
  if (fixture->mcp_session.empty() || fixture->mcp_owner != user.id) open_mcp_session(user.id);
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

// A peer that reads a request's stream to its answer, and a session's own
// stream only to its first event, as at the server's stop.
class ReadingWriter final : public http::StreamWriter {
 public:
  http::Task<bool> send(std::string_view) override { co_return true; }
  http::Task<bool> wait(std::chrono::milliseconds) override { co_return false; }
  bool closing() const override { return true; }
};

// A request, how its streamed answer is read, and what the fixture reads of
// the answer (status 0: the handler threw).
struct Exchange {
  http::Request request;
  bool reader_gone = false;
  std::uint16_t status = 0;
  std::optional<std::string> session;
};

http::Task<bool> answer(Exchange& exchange) {
  http::Response response;
  // The connection answers 500 to a handler that throws; so does this.
  try {
    response = co_await fixture->router.handle(exchange.request);
  } catch (...) {
    co_return false;
  }
  exchange.status = response.status;
  if (const auto id = response.headers.get("Mcp-Session-Id")) exchange.session = std::string(*id);
  if (response.stream) {
    GoneWriter gone;
    ReadingWriter reading;
    if (exchange.reader_gone)
      co_await response.stream(gone);
    else
      co_await response.stream(reading);
  }
  co_return true;
}

// Four times what the deepest request the service accepts needs here.
constexpr std::size_t kRequestStack = 512 * 1024;

void* serve(void* exchange) {
  auto done = net::co_spawn(fixture->io, answer(*static_cast<Exchange*>(exchange)), net::use_future);
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) fixture->io.run_one();
  done.get();
  return nullptr;
}

// On a small stack, so that a recursion outside data drives too deep shows
// at depths a fuzzer reaches rather than only near the 8 MiB of a thread.
void run(Exchange& exchange) {
  exchange.request.remote = {"127.0.0.1", 40000};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kRequestStack);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, serve, &exchange) != 0) std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

std::uint16_t post_mcp(std::string body, const std::optional<std::string>& session, std::optional<std::string>* opened) {
  http::Headers headers;
  headers.add("Host", "localhost:8080");
  headers.add("Authorization", "Bearer " + fixture->token);
  headers.add("Content-Type", "application/json");
  headers.add("Accept", "application/json, text/event-stream");
  if (session) {
    headers.add("Mcp-Session-Id", *session);
    headers.add("MCP-Protocol-Version", "2025-06-18");
  }
  Exchange exchange{http::Request::make("POST", "/mcp", std::move(headers), std::move(body))};
  run(exchange);
  if (opened) *opened = std::move(exchange.session);
  return exchange.status;
}

// Failed sign-in steps of the account with a second factor, as many as the
// input asks for (at most the count that asks for the password again), sent
// before it: wrong codes for @pending@, or wrong passwords.
void send_failures(int count, bool passwords) {
  for (int i = 0; i < std::min(count, gantry::web::kMaxSecondFactorFailures); ++i) {
    http::Headers headers;
    headers.add("Host", "localhost:8080");
    headers.add("Origin", "http://localhost:8080");
    headers.add("Content-Type", "application/x-www-form-urlencoded");
    if (!passwords) headers.add("Cookie", fixture->pending_cookie);
    Exchange exchange{passwords ? http::Request::make("POST", "/login", std::move(headers),
                                                      "email=" + gantry::totp::urlencode(kSecond) + "&password=wrong")
                                : http::Request::make("POST", "/totp/verify", std::move(headers), "code=not-a-code")};
    run(exchange);
  }
}

// A session of the signed-in account, initialized as a client does it.
void open_mcp_session(std::int64_t owner) {
  const auto open = [] {
    std::optional<std::string> session;
    const auto status = post_mcp(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})",
        std::nullopt, &session);
    if (status != 200 || !session) return false;
    if (post_mcp(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session, nullptr) != 202) return false;
    fixture->mcp_session = std::move(*session);
    return true;
  };
  // Requests may have opened all the sessions the account may hold; they
  // end as they do when its access ends.
  if (!open()) {
    fixture->directory->end_account(owner);
    if (!open()) {
      std::fputs("routes: no MCP session opens for the fixture's account\n", stderr);
      std::abort();
    }
  }
  fixture->mcp_owner = owner;
}

// YouTrack as far as the tools need one, answering at once: a GET with an
// empty list, anything else with YouTrack's not-found error, and a tunnel
// never. It is the proxy of every URL, so no request leaves the machine.
void answer_youtrack(int peer) {
  const int on = 1;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const timeval limit{2, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  constexpr std::size_t kMaxRead = 16u << 20;
  std::string text;
  char buffer[16384];
  const auto more = [&] {
    if (text.size() > kMaxRead) return false;
    const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
    return true;
  };
  std::size_t head_end;
  while ((head_end = text.find("\r\n\r\n")) == std::string::npos)
    if (!more()) return;
  std::string head = text.substr(0, head_end + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto send_all = [&](std::string_view out) {
    while (!out.empty()) {
      const ssize_t sent = ::send(peer, out.data(), out.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      out.remove_prefix(static_cast<std::size_t>(sent));
    }
  };
  if (head.starts_with("connect ")) {
    send_all("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (head.find("\r\nexpect: 100-continue\r\n") != std::string::npos) send_all("HTTP/1.1 100 Continue\r\n\r\n");
  // The whole body is read first: a close with bytes unread would reset the
  // connection under the answer.
  const std::size_t body_at = head_end + 4;
  if (head.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
    while (text.find("\r\n0\r\n\r\n", body_at - 2) == std::string::npos)
      if (!more()) return;
  } else if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    const std::size_t length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    while (text.size() - body_at < length)
      if (!more()) return;
  }
  const std::string_view body = head.starts_with("get ")
                                    ? std::string_view("[]")
                                    : R"({"error":"Not Found","error_description":"Entity not found"})";
  send_all("HTTP/1.1 " + std::string(head.starts_with("get ") ? "200 OK" : "404 Not Found") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body));
}

// The fake YouTrack's port, served by a thread of its own for the run.
std::uint16_t start_youtrack() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  std::thread([listener] {
    for (;;) {
      const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      answer_youtrack(peer);
      close(peer);
    }
  }).detach();
  return ntohs(address.sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // FUZZ_ROUTES_LOG, a log filter such as "info", shows what the service logs.
  if (const char* filter = std::getenv("FUZZ_ROUTES_LOG")) {
    if (auto parsed = platform::log::Filter::parse(filter))
      (void)platform::log::install({std::move(*parsed), platform::log::Format::text, false});
  }
  // Whatever URL a request names, YouTrack calls go to the fake YouTrack.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(start_youtrack());
  for (const char* name : {"ALL_PROXY", "all_proxy", "http_proxy", "HTTPS_PROXY", "https_proxy"})
    setenv(name, proxy.c_str(), 1);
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
  fixture->directory = directory;
  fixture->totp_sealed = state->crypto.encrypt(totp_secret());
  refresh_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const bool names_mcp = text.find("@mcp@") != std::string::npos;
  replace_all(text, "@session@", fixture->user_cookie);
  replace_all(text, "@admin@", fixture->admin_cookie);
  replace_all(text, "@second@", fixture->second_cookie);
  replace_all(text, "@pending@", fixture->pending_cookie);
  replace_all(text, "@stale-pending@", fixture->stale_pending_cookie);
  replace_all(text, "@plain-pending@", fixture->plain_pending_cookie);
  replace_all(text, "@token@", fixture->token);
  replace_all(text, "@refresh@", fixture->refresh);
  replace_all(text, "@client@", kClient);
  replace_all(text, "@code@", fixture->code);
  replace_all(text, "@verifier@", kVerifier);
  replace_all(text, "@mcp@", fixture->mcp_session);
  replace_all(text, "@recovery@", kRecovery);
  if (text.find("@totp@") != std::string::npos) replace_all(text, "@totp@", totp_code());

  std::string_view rest = text;
  const std::string_view start = next_line(rest);
  const std::size_t space = start.find(' ');
  if (space == std::string_view::npos || space == 0) return 0;
  http::Headers headers;
  bool reader_gone = false;
  int failures = 0;
  bool wrong_passwords = false;
  for (std::string_view line = next_line(rest); !line.empty(); line = next_line(rest)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return 0;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    if (line.substr(0, colon) == "Fuzz-Reader") {
      reader_gone = value == "gone";
      continue;
    }
    if (line.substr(0, colon) == "Fuzz-Failures") {
      if (!value.empty() && value[0] >= '0' && value[0] <= '9') failures = value[0] - '0';
      wrong_passwords = value.size() > 1 && value.substr(1) == " passwords";
      continue;
    }
    headers.add(line.substr(0, colon), std::string(value));
  }
  const std::string method(start.substr(0, space));
  Exchange exchange{http::Request::make(method, std::string(start.substr(space + 1)), std::move(headers),
                                        std::string(rest)),
                    reader_gone};
  send_failures(failures, wrong_passwords);
  run(exchange);
  // The session has ended (closed by the request, or with its account's
  // access): the next request finds a new one.
  if (names_mcp && (exchange.status == 404 || (method == "DELETE" && exchange.status == 200)))
    fixture->mcp_session.clear();
  refresh_fixture();
  return 0;
}
