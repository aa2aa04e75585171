// Opening the web service's SQLite store: the database URL, the pool of
// connections (at most 10, foreign keys on, 20 s busy time-out, 30 s wait for
// a free connection) and the migrator that brings the schema up to date, each
// step guarded by the SHA-384 of its SQL text. Also the store's one clock and
// its one form of e-mail address. Failures are exceptions with a context
// chain (platform/error.hpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gantry::db {

namespace detail {
struct PoolState;
}

// A shared handle to the pool: copies share the connections, which live until
// the last copy is dropped. An in-memory database keeps one connection open
// for the pool's whole life, so its data outlives idle periods.
class Pool {
 public:
  // Connections open right now, in use or idle.
  std::size_t size() const;

  explicit Pool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
  const std::shared_ptr<detail::PoolState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::PoolState> state_;
};

// One forward-only schema step, run in its own transaction. The library uses
// versions 1 to 999, a consumer 1000 and above.
struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;
  std::array<std::uint8_t, 48> checksum{};  // SHA-384 of sql, byte for byte

  static Migration make(std::int64_t version, std::string description, std::string sql);
};

// The library's own steps, in version order.
std::vector<Migration> generic_migrations();

// What a database URL ("sqlite://path?mode=rwc", "sqlite::memory:", a bare
// path) asks for.
struct DatabaseUrl {
  enum class Mode { unset, read_only, read_write, read_write_create, memory };
  std::string path;  // percent-decoded; ":memory:" for a private in-memory database
  bool in_memory = false;
  Mode mode = Mode::unset;
  std::optional<bool> shared_cache;
  bool immutable = false;
  std::string vfs;
};

// Reads a URL; throws std::invalid_argument with the reason, such as
// "unknown query parameter `x` while parsing connection URL".
DatabaseUrl read_database_url(std::string_view url);

// The directory that must exist before the database file can be created, or
// none (in-memory databases, bare file names, URLs that do not read).
std::optional<std::filesystem::path> parent_dir_for_url(std::string_view url);

// Creates the parent directory, opens the pool and runs the library's and the
// consumer's migrations in version order.
Pool open_with(std::string_view database_url, const std::vector<Migration>& consumer_migrations);

// Whole seconds since the Unix epoch, floored (an instant before 1970 is negative).
std::int64_t to_unix_seconds(std::chrono::system_clock::time_point instant);
// The source of every stored time.
std::int64_t now_unix();

// White space trimmed at both ends (Unicode White_Space), then Unicode full
// lower-casing; the only form in which the store keeps addresses.
std::string normalize_email(std::string_view text);

}  // namespace gantry::db
