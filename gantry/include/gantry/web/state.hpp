// What every handler of the web service works on: built once at start-up,
// read-only afterwards, shared by reference count.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/upstream.hpp"
#include "gantry/web/session.hpp"

namespace gantry::web {

struct HttpConfig {
  std::string bind_addr;
  std::string database_url;
  std::string public_base_url;  // never ends with "/"
  std::optional<std::string> admin_email;  // already normalized

  // Removes every trailing "/" of the base URL; keeps the rest as given.
  static HttpConfig make(std::string bind_addr, std::string database_url, std::string public_base_url,
                         std::optional<std::string> admin_email);

  // The base, one "/", and the path without its leading "/"s, verbatim.
  std::string public_url(std::string_view path) const;
};

struct AppState {
  HttpConfig config;
  db::Pool pool;
  std::shared_ptr<const UpstreamDirectory> upstream;  // always present
  crypto::Crypto crypto;
  SessionSigner signer;
};

using SharedState = std::shared_ptr<const AppState>;

}  // namespace gantry::web
