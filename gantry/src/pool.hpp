// The pool's inside, shared by the store's translation units and its tests:
// pooled connections with their cached statements, leases and row readers.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gantry/bytes.hpp"
#include "gantry/db.hpp"
#include "platform/error.hpp"

namespace gantry::db::detail {

using Clock = std::chrono::steady_clock;

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  std::chrono::milliseconds slow_acquire{2'000};
};

// How each connection of a pool is opened.
struct ConnectOptions {
  std::string filename;
  int flags = 0;
  std::string vfs;
  bool keep_one_open = false;  // in-memory: the data lives only while a connection does
};

ConnectOptions connect_options(const DatabaseUrl& url);

class Connection;

// A prepared statement borrowed from a connection's cache; reset and cleared
// when the use ends, so no read lock outlives the operation.
class Query {
 public:
  explicit Query(SQLite::Statement& statement) : statement_(&statement) {}
  Query(Query&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();
  SQLite::Statement* operator->() const { return statement_; }
  SQLite::Statement& operator*() const { return *statement_; }

 private:
  SQLite::Statement* statement_;
};

class Connection {
 public:
  explicit Connection(const ConnectOptions& options);
  SQLite::Database& db() { return db_; }
  // sql must be a text that lives as long as the program (a literal): its
  // address keys the cache.
  Query query(const char* sql);

  Clock::time_point created = Clock::now();
  Clock::time_point idle_since = created;
  bool pinned = false;  // never retired for age or idleness

 private:
  SQLite::Database db_;
  std::unordered_map<const char*, std::unique_ptr<SQLite::Statement>> statements_;
};

struct PoolState {
  ConnectOptions connect;
  PoolOptions options;
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;  // the most recently returned last
  std::size_t open = 0;
  struct Waiter {
    std::condition_variable ready;
    std::unique_ptr<Connection> connection;  // handed over by a release
    bool may_open = false;                   // or a free place to open one
  };
  std::deque<Waiter*> waiters;  // first come, first served
};

// A connection held for one operation; back to the pool when dropped.
class Lease {
 public:
  Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Connection> connection)
      : pool_(std::move(pool)), connection_(std::move(connection)) {}
  Lease(Lease&&) noexcept = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();
  Connection* operator->() const { return connection_.get(); }
  Connection& operator*() const { return *connection_; }

 private:
  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<Connection> connection_;
};

Pool make_pool(ConnectOptions connect, PoolOptions options = {});
// Waits first come, first served; throws "pool timed out while waiting for
// an open connection" after the acquire time-out.
Lease acquire(const Pool& pool);

// Runs fn inside BEGIN IMMEDIATE ... COMMIT on one connection; anything thrown
// rolls back. Each step's failure carries the given context.
struct TransactionTexts {
  const char* begin;
  const char* commit;
};
template <class Fn>
decltype(auto) in_transaction(Connection& connection, TransactionTexts texts, Fn&& fn);

// Column readers by name with strict type checks: a missing column or a
// value of another storage class is a decoding error.
std::int64_t integer(SQLite::Statement& row, const char* column);
std::optional<std::int64_t> optional_integer(SQLite::Statement& row, const char* column);
bool boolean(SQLite::Statement& row, const char* column);
std::string text(SQLite::Statement& row, const char* column);
std::optional<std::string> optional_text(SQLite::Statement& row, const char* column);
Bytes blob(SQLite::Statement& row, const char* column);
std::optional<Bytes> optional_blob(SQLite::Statement& row, const char* column);

// Runs fn with a connection of the pool; the acquisition and everything fn
// throws carry the context.
template <class Fn>
decltype(auto) with_connection(const Pool& pool, const char* context, Fn&& fn) {
  return platform::with_context(context, [&]() -> decltype(auto) {
    Lease lease = acquire(pool);
    return fn(*lease);
  });
}

// Binds each argument at its position: texts, integers and flags, bytes as a
// BLOB, an absent optional text as NULL.
inline void bind_one(SQLite::Statement& s, int index, std::string_view value) { s.bind(index, std::string(value)); }
inline void bind_one(SQLite::Statement& s, int index, const std::string& value) { s.bind(index, value); }
inline void bind_one(SQLite::Statement& s, int index, const char* value) { s.bind(index, value); }
template <std::integral I>
void bind_one(SQLite::Statement& s, int index, I value) {
  s.bind(index, static_cast<std::int64_t>(value));
}
void bind_one(SQLite::Statement& s, int index, const Bytes& value);
void bind_one(SQLite::Statement& s, int index, const std::optional<std::string>& value);

template <class... Args>
void bind_all(SQLite::Statement& s, const Args&... args) {
  int index = 0;
  (bind_one(s, ++index, args), ...);
}

// One statement on a connection already held; the rows it changed.
template <class... Args>
int execute_on(Connection& connection, const char* sql, const Args&... args) {
  Query q = connection.query(sql);
  bind_all(*q, args...);
  return q->exec();
}

// One statement on a connection of the pool, under context.
template <class... Args>
int execute(const Pool& pool, const char* context, const char* sql, const Args&... args) {
  return with_connection(pool, context, [&](Connection& c) { return execute_on(c, sql, args...); });
}

// Every row of a query, each read with read.
template <class Read, class... Args>
auto fetch_all(const Pool& pool, const char* context, const char* sql, Read read, const Args&... args) {
  return with_connection(pool, context, [&](Connection& c) {
    Query q = c.query(sql);
    bind_all(*q, args...);
    std::vector<std::invoke_result_t<Read, SQLite::Statement&>> rows;
    while (q->executeStep()) rows.push_back(read(*q));
    return rows;
  });
}

// The first row of a query read with read, or none.
template <class Read, class... Args>
auto fetch_one(const Pool& pool, const char* context, const char* sql, Read read, const Args&... args) {
  return with_connection(pool, context, [&](Connection& c) {
    Query q = c.query(sql);
    bind_all(*q, args...);
    std::optional<std::invoke_result_t<Read, SQLite::Statement&>> row;
    if (q->executeStep()) row = read(*q);
    return row;
  });
}

}  // namespace gantry::db::detail

#include "transaction.ipp"
