// The body of in_transaction (pool.hpp).
#pragma once

#include <exception>

#include "platform/error.hpp"

namespace gantry::db::detail {

template <class Fn>
decltype(auto) in_transaction(Connection& connection, TransactionTexts texts, Fn&& fn) {
  platform::with_context(texts.begin, [&] { connection.db().exec("BEGIN IMMEDIATE"); });
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      platform::with_context(texts.commit, [&] { connection.db().exec("COMMIT"); });
    } else {
      auto result = fn();
      platform::with_context(texts.commit, [&] { connection.db().exec("COMMIT"); });
      return result;
    }
  } catch (...) {
    (void)connection.db().tryExec("ROLLBACK");
    throw;
  }
}

}  // namespace gantry::db::detail
