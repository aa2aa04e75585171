// Each account's own YouTrack instance: base URL and permanent token, the
// token sealed with the storage key. Its table comes with migration 1000,
// which the web start-up passes to open_with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gantry/bytes.hpp"
#include "gantry/db.hpp"
#include "gantry/upstream.hpp"

namespace gantry::instances {

struct YouTrackInstance {
  std::int64_t account_id = 0;
  std::string base_url;
  Bytes token_enc;
  std::optional<std::string> label;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> verified_at;  // none until a check succeeds, and again after each save
};

// Exactly one step: version 1000, "youtrack instance".
std::vector<db::Migration> instance_migrations();

std::optional<YouTrackInstance> get_youtrack_instance(const db::Pool& pool, std::int64_t account_id);
// A base URL as logs show it: without its query or fragment, which may carry
// a secret.
std::string_view base_url_for_log(std::string_view base_url);
// Inserts, or replaces URL, token and label; keeps created_at; clears verified_at.
void upsert_youtrack_instance(const db::Pool& pool, std::int64_t account_id, std::string_view base_url,
                              const Bytes& token_enc, const std::optional<std::string>& label, std::int64_t now);
// Marks the row only while it still holds this URL and sealed token (the
// ones that were checked): a save made meanwhile stays unverified.
void mark_youtrack_instance_verified(const db::Pool& pool, std::int64_t account_id, std::string_view base_url,
                                     const Bytes& token_enc);
// True when a row was removed.
bool delete_youtrack_instance(const db::Pool& pool, std::int64_t account_id);

// The MCP web service's upstream directory over the table above.
class YouTrackInstances final : public web::UpstreamDirectory {
 public:
  bool is_connected(const db::Pool& pool, std::int64_t account_id) const override;
  std::unordered_set<std::int64_t> connected_account_ids(const db::Pool& pool) const override;
  std::string_view settings_path() const override { return "/instance"; }
  std::string not_configured_message(std::string_view url) const override;
};

}  // namespace gantry::instances
