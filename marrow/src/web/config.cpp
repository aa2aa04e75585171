/*
 * Reads the web server's settings from command-line overrides and environment variables.
 * load_http_config takes each setting from an override first, then the environment, then a
 * built-in default. The public base URL has no default and must parse as a URL. The admin email is
 * kept only when it normalizes to something non-empty. load_answer_budget reads a size in MiB and
 * returns it in bytes. Both functions throw std::runtime_error on bad input.
 */
#include "marrow/web/config.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "gantry/db.hpp"
#include "platform/error.hpp"
#include "platform/os/os.hpp"
#include "platform/url.hpp"

namespace marrow::web {

namespace {

// An empty value counts as given, as it stands.
std::string pick(const std::optional<std::string>& option, const char* variable, const char* fallback) {
  if (option) return *option;
  if (auto value = platform::os::env(variable)) return *value;
  return fallback;
}

}  // namespace

std::size_t load_answer_budget() {
  constexpr const char* variable = "MARROW_MCP_ANSWER_BUDGET_MIB";
  constexpr std::size_t kDefaultMib = 256;
  constexpr std::size_t kMaxMib = std::size_t{1} << 20;  // a TiB: past it the bytes could overflow
  const auto value = platform::os::env(variable);
  // When the variable is unset, the budget is 256 MiB, which is 268435456 bytes.
  if (!value) return kDefaultMib << 20;
  std::size_t mib = 0;
  // Allowing at most seven digits keeps mib below ten million, so the accumulation below cannot
  // overflow before the range check. A non-digit clears whole, and the loop simply keeps going.
  bool whole = !value->empty() && value->size() <= 7;
  for (char c : *value) {
    if (c < '0' || c > '9') whole = false;
    else mib = mib * 10 + static_cast<std::size_t>(c - '0');
  }
  // "", "0", "+5", "1.5" and "1048577" are all refused; "1048576" gives 1 << 40 bytes.
  if (!whole || mib == 0 || mib > kMaxMib)
    throw std::runtime_error(
        fmt::format("{} must be a whole number of MiB from 1 to {}, not \"{}\"", variable, kMaxMib, *value));
  return mib << 20;
}

gantry::web::HttpConfig load_http_config(const HttpOverrides& overrides) {
  std::string bind_addr = pick(overrides.bind_addr, "MARROW_BIND_ADDR", "0.0.0.0:8080");
  std::string database_url = pick(overrides.database_url, "MARROW_DATABASE_URL", "sqlite://marrow.db");
  std::optional<std::string> base = overrides.public_base_url;
  // Unlike the other settings, an empty environment value still counts as given here and then
  // fails to parse below.
  if (!base) base = platform::os::env("MARROW_PUBLIC_BASE_URL");
  if (!base) throw std::runtime_error("public base URL is required (pass --public-base-url or set MARROW_PUBLIC_BASE_URL)");
  // The parse error's own text is rethrown inside a context naming the bad URL.
  if (auto parsed = platform::Url::parse(*base); !parsed) {
    platform::with_context(fmt::format("public base URL is not a valid URL: {}", *base),
                           [&] { throw std::runtime_error(parsed.error()); });
  }
  std::optional<std::string> admin;
  if (auto value = platform::os::env("MARROW_ADMIN_EMAIL")) {
    std::string normalized = gantry::db::normalize_email(*value);
    // An email that normalizes to empty leaves the server without an admin instead of failing.
    if (!normalized.empty()) admin = std::move(normalized);
  }
  return gantry::web::HttpConfig::make(std::move(bind_addr), std::move(database_url), std::move(*base),
                                       std::move(admin));
}

}  // namespace marrow::web
