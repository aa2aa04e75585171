// The HTTP/1.1 server: a listener bound at construction, connections served
// on a small pool of io threads, and a graceful stop with a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/router.hpp"

namespace platform::http {

struct ServerOptions {
  std::size_t io_threads = 0;  // 0: one per hardware thread, at most 4
  // After the stop begins, requests in flight get this long to finish.
  std::chrono::milliseconds drain_deadline = std::chrono::seconds(10);
  // Told when the stop begins; give one to register streams before serving.
  std::shared_ptr<ShutdownNotifier> notifier;
  // What a peer may hold: a connection that misses one of these is closed.
  // A request head must be complete this long after its first byte (the
  // first request's: after the connection opened).
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // A request body must not pause for longer.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
  // A kept-alive connection may wait this long for a next request's first
  // byte. Time spent in a handler or writing a streamed answer never counts.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(75);
  // An answer must keep moving: a write that the peer takes nothing of for
  // this long closes the connection (a slow reader that keeps reading may
  // take longer in all).
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  // Connections open at once; 0: the soft descriptor limit less a reserve
  // for the rest of the process, `reserved_descriptors` or a quarter of the
  // limit, whichever is more (a limit that cannot give the reserve keeps a
  // quarter for connections). At the cap, or when the process is out of descriptors,
  // the connection that has waited longest for a request is closed to make
  // room for the new one; at the cap with none waiting, the one whose
  // request (head or body) has been arriving longest, a second at least;
  // otherwise new ones wait in the backlog until a connection ends.
  std::size_t max_connections = 0;
  // What the rest of the process may hold open at once: its own files and
  // the store, and the calls it makes to other hosts.
  std::size_t reserved_descriptors = 64;
};

// The connection cap that `max_connections` 0 stands for, given the reserve.
std::size_t default_connection_cap(std::size_t reserved_descriptors);

class Server {
 public:
  // Binds the listener on "host:port" (a host name is resolved, its
  // addresses tried in order). Fails with "binding HTTP listener on {}"
  // over the cause.
  Server(std::string bind_addr, Router router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  ShutdownNotifier& notifier();

  // Serves until `shutdown` completes (it runs on the io threads) or stop()
  // is called, then stops accepting, tells streams to close, lets requests
  // in flight finish, closes idle connections and returns, at the latest
  // after the drain deadline. Runs once.
  void run(std::function<Task<void>()> shutdown = {});
  // Begins the stop; callable from any thread, also before run.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Completes on SIGINT or SIGTERM (on Windows the console's Ctrl-C, through
// the same signal API).
Task<void> shutdown_signal();

}  // namespace platform::http
