// The consumer's answer to which accounts have connected their upstream
// service; the library knows nothing of what that service is. Calls block on
// the store and may come from many threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "gantry/db.hpp"

namespace gantry::web {

class UpstreamDirectory {
 public:
  virtual ~UpstreamDirectory() = default;
  virtual bool is_connected(const db::Pool& pool, std::int64_t account_id) const = 0;
  virtual std::unordered_set<std::int64_t> connected_account_ids(const db::Pool& pool) const = 0;
  // The local path of the page where an account sets up its connection.
  virtual std::string_view settings_path() const = 0;
  // What a caller whose account has no connection is told; url is the
  // absolute address of the settings page.
  virtual std::string not_configured_message(std::string_view url) const = 0;
  // Ends at once whatever the account holds open through the consumer (its
  // sessions, their streams, its queued calls). Called once a ban, a
  // deletion or a forced logout is stored; quick, it never blocks. A
  // consumer that holds nothing open has nothing to end.
  virtual void end_account(std::int64_t /*account_id*/) const {}
};

}  // namespace gantry::web
