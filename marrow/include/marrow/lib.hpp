// Serving the MCP server on standard input and output.
#pragma once

#include <csignal>
#include <memory>

#include "marrow/config.hpp"

namespace marrow {

// Runs the stdio server until the client closes the input or Ctrl-C; the
// handshake error when the client never completes it.
void serve_stdio(config::Config settings);

// Ctrl-C of the console, subscribed when wait() is first called. A failed
// subscription is logged and never completes, so serving goes on.
class ShutdownSignal {
 public:
  // SIGINT by default; the number is a seam for tests.
  explicit ShutdownSignal(int signal_number = SIGINT);
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Blocks until Ctrl-C or cancel(); true for Ctrl-C.
  bool wait();
  // Wakes wait() without a signal; callable from any thread.
  void cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrow
