// usage: bench-signin VORN [COUNT] [IN_FLIGHT]
//
// COUNT accounts with a second factor are put in a fresh store; then COUNT
// sign-ins (POST /login, then POST /totp/verify with the current code), with
// IN_FLIGHT at once, go through `vorn mcp serve`. Beside them, libsodium
// verifies the same Argon2id hash COUNT times on as many threads as the
// service gives to hashing. Target: sign-ins per second at least 0.9x, with
// every step claimed against and settled in the account's failure count.
// While the sign-ins run, one more connection probes /healthz: hashing must
// never hold up the io threads (target: p99 under 50 ms with 32 in flight).
// Last, a wrong password is answered as slowly for an address without an
// account as for one with an account.
#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/passwords.hpp"
#include "gantry/store.hpp"
#include "gantry/totp.hpp"
#include "platform/http/blocking.hpp"
#include "ports.hpp"
#include "process.hpp"
#include "raw_client.hpp"

namespace {

constexpr const char* kMasterKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kSessionKey = "HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kPassword = "correct horse battery";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: bench-signin VORN [COUNT] [IN_FLIGHT]\n");
    return 2;
  }
  const std::string vorn = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 200;
  const int in_flight = argc > 3 ? std::atoi(argv[3]) : 16;
  const int hashing_threads = static_cast<int>(platform::http::BlockingBounds{}.hashing);

  vorn::testing::TempDir dir;
  const std::string url = "sqlite://" + dir.file("marrow.db");
  const std::string hash = gantry::password::hash_password(kPassword);
  const gantry::Bytes secret = gantry::totp::generate_secret();
  {
    const auto pool = gantry::db::open_with(url, gantry::instances::instance_migrations());
    const auto crypto = gantry::crypto::decode_master_key("K", kMasterKey);
    for (int i = 0; i < count; ++i) {
      const auto account = gantry::db::create_account(pool, fmt::format("user{}@example.com", i), hash, false);
      const gantry::Bytes sealed = crypto.encrypt(secret);
      gantry::db::set_totp_secret(pool, account.id, sealed);
      gantry::db::complete_totp_enrolment(pool, account.id, sealed, 0);
    }
  }

  const std::uint16_t port = vorn::testing::free_port();
  vorn::testing::Process service(
      vorn, {.args = {"mcp", "serve"},
             .env = {{"MARROW_MASTER_KEY", kMasterKey},
                     {"MARROW_SESSION_KEY", kSessionKey},
                     {"MARROW_PUBLIC_BASE_URL", fmt::format("http://localhost:{}", port)},
                     {"MARROW_BIND_ADDR", fmt::format("127.0.0.1:{}", port)},
                     {"MARROW_DATABASE_URL", url},
                     {"VORN_LOG", std::nullopt}}});
  for (int i = 0;; ++i) {
    try {
      vorn::testing::RawClient probe(port);
      if (probe.get("/healthz").status == 200) break;
    } catch (...) {
      if (i > 400) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  std::atomic<int> next{0}, failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < in_flight; ++t) {
    clients.emplace_back([&] {
      vorn::testing::RawClient c(port);
      const std::vector<std::pair<std::string, std::string>> form = {
          {"Content-Type", "application/x-www-form-urlencoded"}};
      for (int i; (i = next++) < count;) {
        auto in = c.send("POST", "/login", fmt::format("email=user{}%40example.com&password=correct+horse+battery", i),
                         form);
        const std::string set = in.header("Set-Cookie");
        auto headers = form;
        headers.emplace_back("Cookie", set.substr(0, set.find(';')));
        const std::string code = gantry::totp::code_at_step(secret, gantry::totp::step_at(std::time(nullptr)));
        auto done = c.send("POST", "/totp/verify", "code=" + code, headers);
        if (done.status != 302 || done.header("Location") != "/account") ++failed;
      }
    });
  }
  std::atomic<bool> done{false};
  std::vector<double> probe_ms;
  std::thread probe([&] {
    vorn::testing::RawClient c(port);
    while (!done) {
      const auto sent = std::chrono::steady_clock::now();
      if (c.get("/healthz").status != 200) ++failed;
      probe_ms.push_back(seconds_since(sent) * 1000);
    }
  });
  for (auto& t : clients) t.join();
  const double served = seconds_since(start);
  done = true;
  probe.join();
  std::sort(probe_ms.begin(), probe_ms.end());
  const double p99 = probe_ms.empty() ? 0 : probe_ms[probe_ms.size() * 99 / 100];

  // A wrong password for an address with an account and for one without:
  // the answer must not take less time for either.
  const auto median_refusal_ms = [&](const char* address_format) {
    vorn::testing::RawClient c(port);
    std::vector<double> ms;
    for (int i = 0; i < std::min(count, 20); ++i) {
      const auto sent = std::chrono::steady_clock::now();
      auto r = c.send("POST", "/login", fmt::format(fmt::runtime(address_format), i) + "&password=wrong+guess",
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
      if (r.status != 401) ++failed;
      ms.push_back(seconds_since(sent) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  const double known_ms = median_refusal_ms("email=user{}%40example.com");
  const double unknown_ms = median_refusal_ms("email=nobody{}%40example.com");

  if (sodium_init() < 0) return 1;
  std::atomic<int> left{count};
  const auto raw_start = std::chrono::steady_clock::now();
  std::vector<std::thread> hashers;
  for (int t = 0; t < hashing_threads; ++t) {
    hashers.emplace_back([&] {
      while (left-- > 0)
        if (crypto_pwhash_str_verify(hash.c_str(), kPassword, std::char_traits<char>::length(kPassword)) != 0) ++failed;
    });
  }
  for (auto& t : hashers) t.join();
  const double raw = seconds_since(raw_start);

  service.signal(2);
  service.wait();
  const double served_rate = count / served, raw_rate = count / raw;
  fmt::print("{} sign-ins (password, then code), {} in flight: {:.1f} s, {:.1f} sign-ins/s\n", count, in_flight, served,
             served_rate);
  fmt::print("/healthz meanwhile: {} probes, p99 {:.2f} ms (target under 50 ms)\n", probe_ms.size(), p99);
  fmt::print("wrong password, median of 20: {:.1f} ms with an account, {:.1f} ms without (target: alike)\n", known_ms,
             unknown_ms);
  fmt::print("libsodium Argon2id verify on {} threads: {:.1f} s, {:.1f} hashes/s\n", hashing_threads, raw, raw_rate);
  fmt::print("ratio: {:.2f}x (target at least 0.90x){}\n", served_rate / raw_rate,
             failed ? fmt::format(", {} FAILED", failed.load()) : "");
  return failed ? 1 : 0;
}
