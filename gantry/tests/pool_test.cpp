/*
 * Tests the connection pool behind the store: the connection limit under load, the acquire
 * timeout, first-come service of waiters, retiring idle or old connections, and rollback of a
 * transaction left open on a lease. Each test builds its own pool through make_pool, on a
 * temporary file or a memory database, with options overriding the defaults. acquire returns a
 * Lease that gives its connection back when destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pool.hpp"
#include "support.hpp"

namespace VORN_UNITY_ID {

using namespace gantry::db;
using namespace gantry::db::detail;
using gantry::testing::chain_of;
using gantry::testing::TempDir;

ConnectOptions file_options(const TempDir& dir) {
  return connect_options(read_database_url(dir.url()));
}

// With default options, 50 threads take 20 leases each; at most ten may be held at once, that peak
// must be reached, and all 1000 reads must succeed.
TEST(StorePool, FiftyUsersShareAtMostTenConnections) {
  TempDir dir;
  Pool pool = make_pool(file_options(dir));
  {
    auto lease = acquire(pool);
    lease->db().exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1)");
  }
  std::atomic<int> in_use{0}, most{0}, done{0};
  std::atomic<bool> reached_ten{false};
  std::vector<std::thread> users;
  for (int u = 0; u < 50; ++u) {
    users.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {  // reads: the pool is under test, not SQLite's write lock
        auto lease = acquire(pool);
        const int now = ++in_use;
        // Lock-free maximum: it retries until most holds a value at least as large as now.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // The first holders wait for each other, so the limit is reached for sure.
        if (now == 10) reached_ten = true;
        while (!reached_ten) std::this_thread::yield();
        auto read = lease->query("SELECT n FROM t WHERE n = ?");
        read->bind(1, 1);
        if (read->executeStep()) ++done;
        std::this_thread::yield();
        --in_use;
      }
    });
  }
  for (auto& t : users) t.join();
  EXPECT_EQ(most.load(), 10);
  // Connections are opened only as needed and never beyond the limit.
  EXPECT_LE(pool.size(), 10u);
  EXPECT_EQ(done.load(), 1000);
}

TEST(StorePool, WaitingEndsWithTheTimeOut) {
  TempDir dir;
  // Two leases exhaust the pool, so a third acquire waits 50 ms and throws.
  Pool pool = make_pool(file_options(dir), {.max_connections = 2, .acquire_timeout = std::chrono::milliseconds(50)});
  auto a = acquire(pool);
  auto b = acquire(pool);
  EXPECT_EQ(chain_of([&] { acquire(pool); }),
            (std::vector<std::string>{"pool timed out while waiting for an open connection"}));
  { Lease freed = std::move(b); }
  EXPECT_NO_THROW(acquire(pool));
  EXPECT_EQ(pool.size(), 2u);
}

TEST(StorePool, WaitersAreServedInArrivalOrder) {
  TempDir dir;
  Pool pool = make_pool(file_options(dir), {.max_connections = 1});
  auto held = std::make_unique<Lease>(acquire(pool));
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto lease = acquire(pool);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Each waiter is queued before the next starts.
    while (true) {
      // Spins on the pool's own waiter queue under its mutex until this thread is enqueued, which
      // fixes the arrival order before the held lease is released.
      std::lock_guard lock(pool.state()->mutex);
      if (pool.state()->waiters.size() == static_cast<std::size_t>(i + 1)) break;
    }
  }
  held.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(StorePool, ConnectionsRetireButAMemoryDatabaseKeepsOne) {
  // Zero idle time and zero lifetime retire a file connection as soon as its lease ends. The
  // memory pool drops back to one connection, not zero, and the table made earlier is still
  // readable afterwards.
  const PoolOptions retire_at_once{.idle_timeout = std::chrono::seconds(0), .max_lifetime = std::chrono::seconds(0)};
  TempDir dir;
  Pool file_pool = make_pool(file_options(dir), retire_at_once);
  { auto lease = acquire(file_pool); }
  EXPECT_EQ(file_pool.size(), 0u);

  Pool memory = make_pool(connect_options(read_database_url("sqlite::memory:")), retire_at_once);
  {
    auto a = acquire(memory);
    auto b = acquire(memory);
    a->db().exec("CREATE TABLE kept (x); INSERT INTO kept VALUES (7)");
  }
  EXPECT_EQ(memory.size(), 1u);
  auto lease = acquire(memory);
  EXPECT_EQ(lease->db().execAndGet("SELECT x FROM kept").getInt(), 7);
}

// A lease dropped with BEGIN still open is rolled back before reuse, so the next lease on the
// single connection sees no rows.
TEST(StorePool, ALeaseLeftInATransactionIsRolledBack) {
  TempDir dir;
  Pool pool = make_pool(file_options(dir), {.max_connections = 1});
  {
    auto lease = acquire(pool);
    lease->db().exec("CREATE TABLE t (x)");
    lease->db().exec("BEGIN; INSERT INTO t VALUES (1)");
  }
  auto lease = acquire(pool);
  EXPECT_EQ(lease->db().execAndGet("SELECT COUNT(*) FROM t").getInt(), 0);
}

}  // namespace
