#include "pool.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>

#include "platform/log/log.hpp"

namespace gantry::db {

std::size_t Pool::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

}  // namespace gantry::db

namespace gantry::db::detail {

namespace {

// Long enough that a writer queued behind a burst of others (the sign-in
// steps of a flood) still gets its turn, and within the 30 s a connection may
// wait for its peer, so a busy store is a slow answer rather than a failed
// step: a failed write after a wrong password would leave that guess
// uncounted.
constexpr int busy_timeout_ms = 20'000;

// SQLite's URI form of a path: everything but unreserved characters and "/"
// escaped, so "?", "#" and "%" in a file name keep their meaning.
std::string uri_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

bool in_autocommit(Connection& connection) { return sqlite3_get_autocommit(connection.db().getHandle()) != 0; }

bool retired(const PoolState& pool, const Connection& connection, Clock::time_point now) {
  if (connection.pinned) return false;
  return now - connection.created >= pool.options.max_lifetime ||
         now - connection.idle_since >= pool.options.idle_timeout;
}

// Closes idle connections past their time; the pool has no thread of its own,
// so this runs whenever a connection is taken or given back.
void reap_locked(PoolState& pool, Clock::time_point now, std::vector<std::unique_ptr<Connection>>& closing) {
  for (auto it = pool.idle.begin(); it != pool.idle.end();) {
    if (retired(pool, **it, now)) {
      closing.push_back(std::move(*it));
      it = pool.idle.erase(it);
      --pool.open;
    } else {
      ++it;
    }
  }
}

// A place freed up: the first waiter may open a connection.
void grant_place_locked(PoolState& pool) {
  if (pool.waiters.empty() || pool.open >= pool.options.max_connections) return;
  PoolState::Waiter* first = pool.waiters.front();
  pool.waiters.pop_front();
  ++pool.open;
  first->may_open = true;
  first->ready.notify_one();
}

}  // namespace

ConnectOptions connect_options(const DatabaseUrl& url) {
  static std::atomic<std::uint64_t> memory_databases{0};
  ConnectOptions out;
  out.flags = SQLITE_OPEN_NOMUTEX;
  out.flags |= url.mode == DatabaseUrl::Mode::read_only ? SQLITE_OPEN_READONLY
                                                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (url.in_memory) out.flags |= SQLITE_OPEN_MEMORY;
  if (url.shared_cache) out.flags |= *url.shared_cache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
  if (url.path == ":memory:") {
    // A name of its own for each open, shared by the pool's connections.
    out.filename = fmt::format("gantry-memory-{}", memory_databases++);
  } else if (url.immutable) {
    out.filename = "file:" + uri_path(url.path) + "?immutable=1";
    out.flags |= SQLITE_OPEN_URI;
  } else {
    out.filename = url.path;
  }
  out.vfs = url.vfs;
  out.keep_one_open = url.in_memory;
  return out;
}

Query::~Query() {
  if (!statement_) return;
  statement_->tryReset();
  statement_->clearBindings();
}

Connection::Connection(const ConnectOptions& options)
    : db_(options.filename, options.flags, busy_timeout_ms, options.vfs) {
  db_.exec("PRAGMA foreign_keys = ON");
}

Query Connection::query(const char* sql) {
  auto& slot = statements_[sql];
  if (!slot) slot = std::make_unique<SQLite::Statement>(db_, sql);
  return Query(*slot);
}

Lease::~Lease() {
  if (!connection_) return;
  // A connection left inside a transaction is rolled back, or closed.
  bool healthy = in_autocommit(*connection_);
  if (!healthy) {
    (void)connection_->db().tryExec("ROLLBACK");
    healthy = in_autocommit(*connection_);
  }
  const auto now = Clock::now();
  std::vector<std::unique_ptr<Connection>> closing;
  std::lock_guard lock(pool_->mutex);
  if (!healthy || (!connection_->pinned && now - connection_->created >= pool_->options.max_lifetime)) {
    closing.push_back(std::move(connection_));
    --pool_->open;
    grant_place_locked(*pool_);
    return;
  }
  if (!pool_->waiters.empty()) {
    PoolState::Waiter* first = pool_->waiters.front();
    pool_->waiters.pop_front();
    first->connection = std::move(connection_);
    first->ready.notify_one();
    return;
  }
  connection_->idle_since = now;
  pool_->idle.push_back(std::move(connection_));
  reap_locked(*pool_, now, closing);
  grant_place_locked(*pool_);
}

Pool make_pool(ConnectOptions connect, PoolOptions options) {
  auto state = std::make_shared<PoolState>();
  state->connect = std::move(connect);
  state->options = options;
  Pool pool(state);
  // One connection opens the database (creating the file) and checks the
  // settings; an in-memory database keeps it for the pool's life.
  auto first = std::make_unique<Connection>(state->connect);
  first->pinned = state->connect.keep_one_open;
  state->open = 1;
  state->idle.push_back(std::move(first));
  return pool;
}

Lease acquire(const Pool& pool) {
  PoolState& state = *pool.state();
  const auto start = Clock::now();
  std::unique_ptr<Connection> connection;
  bool open_new = false;
  {
    std::vector<std::unique_ptr<Connection>> closing;
    std::unique_lock lock(state.mutex);
    if (state.waiters.empty()) {
      reap_locked(state, start, closing);
      while (!state.idle.empty() && !connection) {
        connection = std::move(state.idle.back());
        state.idle.pop_back();
        if (!in_autocommit(*connection)) {
          closing.push_back(std::move(connection));
          --state.open;
        }
      }
      if (!connection && state.open < state.options.max_connections) {
        ++state.open;
        open_new = true;
      }
    }
    if (!connection && !open_new) {
      PoolState::Waiter waiter;
      state.waiters.push_back(&waiter);
      const bool served = waiter.ready.wait_until(lock, start + state.options.acquire_timeout,
                                                  [&] { return waiter.connection || waiter.may_open; });
      if (!served) {
        std::erase(state.waiters, &waiter);
        throw std::runtime_error("pool timed out while waiting for an open connection");
      }
      connection = std::move(waiter.connection);
      open_new = !connection;
    }
  }
  if (open_new) {
    try {
      connection = std::make_unique<Connection>(state.connect);
    } catch (...) {
      std::lock_guard lock(state.mutex);
      --state.open;
      grant_place_locked(state);
      throw;
    }
  }
  if (Clock::now() - start > state.options.slow_acquire)
    platform::log::warn("gantry::db", "acquired connection, but time to acquire exceeded slow threshold",
                        {{"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                                            .count()}});
  return Lease(pool.state(), std::move(connection));
}

namespace {

int column_index(SQLite::Statement& row, const char* column) {
  try {
    return row.getColumnIndex(column);
  } catch (const SQLite::Exception&) {
    throw std::runtime_error(fmt::format("decoding row: no column named `{}`", column));
  }
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The column's value when it has the wanted storage class, none when NULL is
// allowed and found; otherwise a decoding error.
std::optional<SQLite::Column> typed(SQLite::Statement& row, const char* column, int type, bool nullable) {
  SQLite::Column value = row.getColumn(column_index(row, column));
  const int found = value.getType();
  if (found == type) return value;
  if (found == SQLITE_NULL && nullable) return std::nullopt;
  throw std::runtime_error(
      fmt::format("decoding column `{}`: expected {}, found {}", column, type_name(type), type_name(found)));
}

}  // namespace

std::int64_t integer(SQLite::Statement& row, const char* column) {
  return typed(row, column, SQLITE_INTEGER, false)->getInt64();
}

std::optional<std::int64_t> optional_integer(SQLite::Statement& row, const char* column) {
  auto value = typed(row, column, SQLITE_INTEGER, true);
  if (!value) return std::nullopt;
  return value->getInt64();
}

bool boolean(SQLite::Statement& row, const char* column) { return integer(row, column) != 0; }

std::string text(SQLite::Statement& row, const char* column) {
  return typed(row, column, SQLITE_TEXT, false)->getString();
}

std::optional<std::string> optional_text(SQLite::Statement& row, const char* column) {
  auto value = typed(row, column, SQLITE_TEXT, true);
  if (!value) return std::nullopt;
  return value->getString();
}

namespace {
Bytes bytes_of(const SQLite::Column& value) {
  const auto* data = static_cast<const std::uint8_t*>(value.getBlob());
  return Bytes(data, data + value.getBytes());
}
}  // namespace

Bytes blob(SQLite::Statement& row, const char* column) { return bytes_of(*typed(row, column, SQLITE_BLOB, false)); }

std::optional<Bytes> optional_blob(SQLite::Statement& row, const char* column) {
  auto value = typed(row, column, SQLITE_BLOB, true);
  if (!value) return std::nullopt;
  return bytes_of(*value);
}

void bind_one(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) statement.bind(index, *value);
  else statement.bind(index);
}

void bind_one(SQLite::Statement& statement, int index, const Bytes& value) {
  // A null pointer would bind NULL; an empty value is an empty BLOB.
  static const std::uint8_t none = 0;
  statement.bind(index, value.empty() ? &none : value.data(), static_cast<int>(value.size()));
}

}  // namespace gantry::db::detail
