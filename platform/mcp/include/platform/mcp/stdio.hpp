// The stdio transport: newline-delimited JSON-RPC on a pair of file
// descriptors (standard input and output by default). Nothing but protocol
// messages is ever written to the output.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/mcp/server.hpp"

namespace platform::mcp {

struct StdioOptions {
  int input_fd = 0;
  int output_fd = 1;
  // A longer line is refused with -32600 and skipped.
  std::size_t max_message_bytes = std::size_t{64} << 20;
  // Beyond this many tools/call requests under way, input is not read until
  // one ends, so a client that sends faster than calls end is held by the
  // pipe instead of filling memory.
  std::size_t max_calls_in_flight = 64;
  std::shared_ptr<WorkerPool> workers;  // a pool of its own when null
  Diagnostics diagnostics;
};

enum class StopReason {
  input_closed,   // the client closed the input; every call was answered
  output_closed,  // the client stopped reading
  stopped,        // stop() was called
  handshake_failed,
};

// One MCP connection over stdio, served from construction until it ends.
class StdioService {
 public:
  StdioService(std::shared_ptr<ServerHandler> handler, StdioOptions options = {});
  // Stops serving and waits for the calls under way.
  ~StdioService();
  StdioService(const StdioService&) = delete;
  StdioService& operator=(const StdioService&) = delete;

  // Blocks until the handshake is complete. Throws ConnectionClosedError
  // when the input ends first ("connection closed: initialize request"),
  // HandshakeError when the client breaks the lifecycle or the service is
  // stopped first.
  void wait_initialized();

  // Blocks until serving is over.
  StopReason wait();

  // Ends serving from any thread; requests under way get no answer.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::mcp
