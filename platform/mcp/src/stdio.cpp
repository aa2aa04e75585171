#include "platform/mcp/stdio.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stdio_io.hpp"

namespace platform::mcp {

namespace {
// How long the calls under way when the input ends may take to be answered.
constexpr auto kAnswersAfterEndOfInput = std::chrono::seconds(2);
}  // namespace

// One reader thread parses each line and hands it to the session: a tool
// call goes to a worker, which writes its own answer; everything else is
// answered on the reader thread. Answers are written whole under one lock.
struct StdioService::Impl {
  StdioOptions options;

  std::mutex mutex;
  std::condition_variable changed;
  bool handshake_done = false;
  std::exception_ptr handshake_error;
  std::optional<StopReason> stop_reason;
  bool reader_waiting = false;  // for a tool call to end

  std::mutex output_mutex;
  bool output_broken = false;       // under output_mutex
  std::atomic<bool> ended = false;  // once set, nothing more is written

  std::unique_ptr<ServerSession> session;
  ServerSession::Reply reply = [this](Message message) { send(message); };
  io::InterruptibleReader reader;
  std::thread reader_thread;

  explicit Impl(StdioOptions opts) : options(std::move(opts)), reader(options.input_fd) {}

  // Everything under the lock: a waiter may destroy the service as soon as
  // it sees the reason, while the caller (say, a signal thread) is still here.
  void finish(StopReason reason) {
    std::lock_guard lock(mutex);
    if (stop_reason) return;
    stop_reason = reason;
    ended = true;
    if (!handshake_done && !handshake_error)
      handshake_error = std::make_exception_ptr(HandshakeError("the service stopped before the handshake"));
    reader.interrupt();
    changed.notify_all();
  }

  void handshake(std::exception_ptr outcome) {
    {
      std::lock_guard lock(mutex);
      if (handshake_done || handshake_error) return;
      if (outcome) handshake_error = outcome;
      else handshake_done = true;
      changed.notify_all();
    }
    // The refusal of the offending request has already been written.
    if (outcome) finish(StopReason::handshake_failed);
  }

  // From the reader or a worker thread.
  void send(const Message& message) {
    // A write to a closed pipe must fail here, not end the process.
    thread_local bool pipe_signal_blocked = false;
    if (!pipe_signal_blocked) {
      io::ignore_broken_pipe_on_this_thread();
      pipe_signal_blocked = true;
    }
    std::string line = serialize(message);
    line += '\n';
    {
      std::lock_guard lock(output_mutex);
      if (output_broken || ended) return;
      if (io::write_all(options.output_fd, line)) return;
      output_broken = true;
    }
    finish(StopReason::output_closed);
  }

  void call_ended() {
    std::lock_guard lock(mutex);
    if (reader_waiting) changed.notify_all();
  }

  // False once serving is over.
  bool wait_for_call_slot() {
    std::unique_lock lock(mutex);
    reader_waiting = true;
    changed.wait(lock, [&] { return stop_reason || session->calls_in_flight() < options.max_calls_in_flight; });
    reader_waiting = false;
    return !stop_reason;
  }

  // On the reader thread, one line at a time in input order; false once
  // serving is over.
  bool handle_line(std::string line) {
    if (ended) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return true;
    auto message = parse_message(line);
    if (!message) {
      if (options.diagnostics) options.diagnostics("refused an input line: " + message.error().error.message);
      send(message.error());
      return true;
    }
    // Only tool calls outlive their reading, so only they are bounded;
    // anything else is answered before the next line is read.
    if (auto* request = std::get_if<Request>(&*message); request && request->method == "tools/call")
      if (!wait_for_call_slot()) return false;
    session->receive(std::move(*message), {}, reply);
    return true;
  }

  void handle_end_of_input() {
    switch (session->phase()) {
      case Phase::awaiting_initialize:
        return handshake(std::make_exception_ptr(ConnectionClosedError("initialize request")));
      case Phase::failed:
        return;
      case Phase::awaiting_initialized:
        // The initialize request was answered: a client that leaves before
        // its initialized notification has simply ended the session.
        handshake(nullptr);
        [[fallthrough]];
      case Phase::ready: {
        // Answer what is under way, then end; but a call that is still
        // running a moment later (a YouTrack that does not answer) is not
        // waited for: it is stopped as a cancelled one is, and nothing more
        // is written.
        session->when_idle([this] { finish(StopReason::input_closed); });
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, kAnswersAfterEndOfInput, [&] { return stop_reason.has_value(); })) return;
        lock.unlock();
        finish(StopReason::input_closed);
        session->cancel_all();
      }
    }
  }

  void read_loop() {
    std::string pending;
    bool skipping = false;  // inside a line that is too long
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      ssize_t n = reader.read(buffer.data(), buffer.size());
      if (n < 0) return;
      if (n == 0) break;
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        auto end = chunk.find('\n');
        auto part = chunk.substr(0, end);
        if (!skipping) {
          if (pending.size() + part.size() > options.max_message_bytes) {
            skipping = true;
            pending.clear();
            pending.shrink_to_fit();
            send(ErrorResponse{std::nullopt,
                               {error_code::invalid_request, "Invalid Request: the message is too large", std::nullopt}});
          } else {
            pending.append(part);
          }
        }
        if (end == std::string_view::npos) break;
        chunk.remove_prefix(end + 1);
        if (!skipping && !handle_line(std::exchange(pending, {}))) return;
        skipping = false;
      }
    }
    // A last line without its line feed still counts.
    if (!skipping && !pending.empty() && !handle_line(std::move(pending))) return;
    handle_end_of_input();
  }
};

StdioService::StdioService(std::shared_ptr<ServerHandler> handler, StdioOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  auto& impl = *impl_;
  impl.session = std::make_unique<ServerSession>(
      std::move(handler), SessionOptions{.workers = impl.options.workers,
                                         .on_handshake = [&impl](std::exception_ptr e) { impl.handshake(e); },
                                         .on_call_end = [&impl] { impl.call_ended(); },
                                         .diagnostics = impl.options.diagnostics});
  impl.reader_thread = std::thread([&impl] { impl.read_loop(); });
}

StdioService::~StdioService() {
  auto& impl = *impl_;
  impl.finish(StopReason::stopped);
  impl.reader_thread.join();
  impl.session.reset();  // cancels and waits for the calls under way
}

void StdioService::wait_initialized() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->handshake_done || impl_->handshake_error; });
  if (impl_->handshake_error) std::rethrow_exception(impl_->handshake_error);
}

StopReason StdioService::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->stop_reason.has_value(); });
  return *impl_->stop_reason;
}

void StdioService::stop() {
  impl_->session->cancel_all();
  impl_->finish(StopReason::stopped);
}

}  // namespace platform::mcp
