// A handler's coroutine run to completion on an io_context of its own.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>

#include "platform/http/message.hpp"

namespace gantry::testing {

template <class T>
T run(platform::http::Task<T> task) {
  boost::asio::io_context io;
  auto wrapped = [](platform::http::Task<T> t) -> platform::http::Task<std::optional<T>> {
    co_return co_await std::move(t);
  };
  auto result = boost::asio::co_spawn(io, wrapped(std::move(task)), boost::asio::use_future);
  io.run();
  return *result.get();
}

}  // namespace gantry::testing
