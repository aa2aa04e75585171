// One connection to the fake YouTrack, in a unit of its own: Beast's request
// reading and answer writing are most of the fake's compile time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fake_youtrack_parts.hpp"

namespace vorn::testing::detail {

// Reads requests and writes the routes' answers until the peer closes or an
// answer ends the connection.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, Routes& routes);

}  // namespace vorn::testing::detail
