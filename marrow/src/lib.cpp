/*
 * Runs the server over stdio with a Ctrl-C listener that stops it. serve_stdio creates the server
 * and waits for the MCP initialize handshake. It then starts a listener thread that blocks in
 * ShutdownSignal::wait, and on the signal that thread stops the service. When service.wait returns
 * or throws, cancel wakes the listener and join waits for it. A failure is rethrown only when no
 * Ctrl-C stopped the service. Inside ShutdownSignal, wait and cancel share a mutex-guarded
 * cancelled flag and a pointer to the live signal_set.
 */
#include "marrow/lib.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "marrow/server.hpp"
#include "platform/log/log.hpp"
#include "platform/mcp/stdio.hpp"
#include "platform/term/terminal.hpp"

namespace marrow {

namespace {

constexpr std::string_view kTarget = "marrow";

constexpr std::string_view kTerminalWarning =
    "stdin is a terminal; `vorn mcp stdio` expects to be launched by an MCP client that owns stdin/stdout, not run "
    "interactively. For a long-lived service use `vorn mcp serve` (see docs/deployment.md).";

constexpr std::string_view kNoClient =
    "no MCP client is attached to stdin: the stdio transport reached EOF before receiving the JSON-RPC `initialize` "
    "request, so the handshake never began. `vorn mcp stdio` is meant to be spawned by an MCP client that owns this "
    "process's stdin/stdout (your editor, `claude`, etc.), not launched standalone or as a service with stdin from "
    "/dev/null. To run a long-lived service, use `vorn mcp serve` (the multi-user HTTP transport; see "
    "docs/deployment.md). This is a transport-layer failure before any YouTrack request: valid credentials are "
    "necessary but not sufficient and are not the cause here.";

}  // namespace

// ---- Ctrl-C ----

struct ShutdownSignal::Impl {
  int signal_number;
  boost::asio::io_context io{1};
  std::mutex mutex;
  std::condition_variable woken;
  bool cancelled = false;
  // Set and cleared only under mutex, so cancel sees either null or a set that wait has not yet
  // destroyed.
  boost::asio::signal_set* signals = nullptr;  // while wait() listens
};

ShutdownSignal::ShutdownSignal(int signal_number) : impl_(std::make_unique<Impl>()) {
  impl_->signal_number = signal_number;
}

ShutdownSignal::~ShutdownSignal() = default;

bool ShutdownSignal::wait() {
  Impl& s = *impl_;
  boost::asio::signal_set signals(s.io);
  boost::system::error_code ec;
  {
    std::unique_lock lock(s.mutex);
    // A cancel that lands before the listener reaches here would otherwise leave it waiting for a
    // signal that may never come.
    if (s.cancelled) return false;
    signals.add(s.signal_number, ec);
    if (ec) {
      // Without the subscription there is no Ctrl-C to wait for; treating the
      // failure as a Ctrl-C would end a healthy session at once.
      platform::log::warn(kTarget, "cannot listen for Ctrl-C; serving goes on without it",
                          {{"error", ec.message()}});
      // Blocks until cancel sets the flag, so the listener thread still ends when serving ends.
      s.woken.wait(lock, [&] { return s.cancelled; });
      return false;
    }
    // Published under the same lock that cancel takes, so a cancel arriving after this point
    // always reaches the set.
    s.signals = &signals;
  }
  bool fired = false;
  // A cancelled wait completes with an error, so fired stays false and the listener does not stop
  // the service.
  signals.async_wait([&](const boost::system::error_code& error, int) { fired = !error; });
  s.io.run();
  std::lock_guard lock(s.mutex);
  // Cleared before the set goes out of scope, so a later cancel posts nothing.
  s.signals = nullptr;
  return fired;
}

void ShutdownSignal::cancel() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  s.cancelled = true;
  s.woken.notify_all();
  if (s.signals != nullptr) {
    // The cancel is posted to io rather than called here, so it runs on the thread inside
    // io.run().
    boost::asio::post(s.io, [signals = s.signals] { signals->cancel(); });
  }
}

// ---- stdio ----

void serve_stdio(config::Config settings) {
  if (platform::term::stdin_is_terminal()) platform::log::warn(kTarget, kTerminalWarning);
  platform::log::info(kTarget, "starting marrow on stdio", {{"instance", settings.base_url()}});
  std::shared_ptr<MarrowServer> server = MarrowServer::create(settings);

  platform::mcp::StdioService service(server);
  try {
    service.wait_initialized();
  } catch (const std::exception& e) {
    // EOF before initialize gets an explanatory log line; every failure is still rethrown.
    if (config::is_initialize_eof(e)) platform::log::error(kTarget, kNoClient);
    throw;
  }

  // Ctrl-C is listened for only once the handshake is done; before that it
  // ends the process the default way.
  ShutdownSignal shutdown;
  bool interrupted = false;
  std::thread listener([&] {
    if (shutdown.wait()) {
      interrupted = true;
      platform::log::info(kTarget, "received shutdown signal, exiting");
      service.stop();
    }
  });
  std::exception_ptr failure;
  try {
    service.wait();  // the reason it stopped is not examined
  } catch (...) {
    failure = std::current_exception();
  }
  shutdown.cancel();
  listener.join();
  // A failure after Ctrl-C is dropped, since the interrupt already ended the session.
  if (failure && !interrupted) std::rethrow_exception(failure);
}

}  // namespace marrow
