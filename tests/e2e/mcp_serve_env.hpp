// Running `vorn mcp serve` in tests: keys, a free port, a temporary
// database, and a process that is up once its port answers.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "platform/os/digest.hpp"
#include "ports.hpp"
#include "process.hpp"
#include "raw_client.hpp"

namespace vorn::testing {

inline constexpr const char* kMasterKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
inline constexpr const char* kSessionKey = "HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

struct Service {
  TempDir dir;
  std::uint16_t port = free_port();
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"MARROW_MASTER_KEY", kMasterKey},
            {"MARROW_SESSION_KEY", kSessionKey},
            {"MARROW_PUBLIC_BASE_URL", "http://localhost:" + std::to_string(port)},
            {"MARROW_BIND_ADDR", "127.0.0.1:" + std::to_string(port)},
            {"MARROW_DATABASE_URL", "sqlite://" + dir.file("data/marrow.db")},
            {"MARROW_ADMIN_EMAIL", std::nullopt},
            {"VORN_LOG", std::nullopt}};
  }
};

// A service running for the length of a test.
class RunningService {
 public:
  // open_files: the service's descriptor limit (soft, hard), else inherited.
  explicit RunningService(std::map<std::string, std::optional<std::string>> extra = {},
                          std::optional<std::pair<unsigned long, unsigned long>> open_files = {}) {
    auto env = service.env();
    for (auto& [k, v] : extra) env[k] = v;
    process.emplace(VORN_BINARY,
                    ProcessOptions{.args = {"mcp", "serve"}, .env = std::move(env), .open_files = open_files});
    for (int i = 0; i < 400 && !answers(service.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::uint16_t port() const { return service.port; }

  Service service;
  std::optional<Process> process;
};

// The running service's database, opened beside it as a second process would.
inline gantry::db::Pool store_of(const RunningService& s) {
  return gantry::db::open_with("sqlite://" + s.service.dir.file("data/marrow.db"),
                               gantry::instances::instance_migrations());
}

// The S256 challenge of a PKCE verifier.
inline std::string pkce_challenge(const std::string& verifier) {
  const auto digest = platform::os::sha256(verifier);
  return gantry::crypto::base64url(digest.data(), digest.size());
}

// A JSON-RPC "tools/call" of the tool, without arguments.
inline std::string tool_call(int id, const std::string& name) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", name}, {"arguments", nlohmann::json::object()}}}}
      .dump();
}

// The JSON-RPC message of the first data line of an event stream; null when none.
inline nlohmann::json first_message(const std::string& stream) {
  const auto at = stream.find("data: {");
  if (at == std::string::npos) return nullptr;
  const auto end = stream.find('\n', at);
  return nlohmann::json::parse(stream.substr(at + 6, end - at - 6), nullptr, false);
}

// Form values as a browser encodes them.
inline std::string form_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

inline std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + form_encode(k) + "=" + form_encode(v);
  return out;
}

// A form post as a browser sends it.
inline RawReply post_form(RawClient& client, const std::string& path, const std::string& body,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return client.send("POST", path, body, headers);
}

// The cookie a reply sets, as the browser sends it back ("name=value").
inline std::string cookie_set_by(const RawReply& reply) {
  const std::string set = reply.header("Set-Cookie");
  return set.substr(0, set.find(';'));
}

// The whole Set-Cookie line that a reply sets for the named cookie, among
// all its Set-Cookie headers; "" when none.
inline std::string set_cookie_line(const RawReply& reply, const std::string& name) {
  for (const auto& [header, value] : reply.headers) {
    if (header.size() != 10 || !std::equal(header.begin(), header.end(), "set-cookie",
                                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      continue;
    if (value.starts_with(name + "=")) return value;
  }
  return "";
}

// That cookie as the browser sends it back ("name=value"); "" when not set.
inline std::string cookie_named(const RawReply& reply, const std::string& name) {
  const std::string line = set_cookie_line(reply, name);
  return line.substr(0, line.find(';'));
}

}  // namespace vorn::testing
