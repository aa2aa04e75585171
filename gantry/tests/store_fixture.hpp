// A migrated store in a temporary file, with a few shortcuts for rows that a
// test needs in place.
#pragma once

#include <gtest/gtest.h>

#include "gantry/store.hpp"
#include "pool.hpp"
#include "support.hpp"

namespace gantry::testing {

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  db::Pool pool = db::open_with(dir.url(), {});

  db::Account account(const std::string& email = "ann@example.com") {
    return db::create_account(pool, email, "$argon2id$v=19$m=19456,t=2,p=1$not$checked", false);
  }
  void client(const std::string& id = "client-1") {
    db::insert_oauth_client(pool, id, std::nullopt, R"(["http://127.0.0.1/cb"])", std::nullopt, std::nullopt);
  }
  // The first column of the first row of sql, as an integer.
  std::int64_t number(const std::string& sql) {
    auto lease = db::detail::acquire(pool);
    return lease->db().execAndGet(sql).getInt64();
  }
  void exec(const std::string& sql) {
    auto lease = db::detail::acquire(pool);
    lease->db().exec(sql);
  }
};

}  // namespace gantry::testing
