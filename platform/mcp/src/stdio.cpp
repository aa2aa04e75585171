#include "platform/mcp/stdio.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "stdio_io.hpp"

namespace platform::mcp {
namespace {

// The one writer of the output: lines and markers in the order they came.
class Writer {
 public:
  using Marker = std::function<void()>;

  Writer(int fd, std::function<void()> on_broken) : fd_(fd), on_broken_(std::move(on_broken)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Writer() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }

  void write(std::string line) { push(std::move(line)); }
  // Runs `marker` on the writer's thread once everything before it is written.
  void after_flush(Marker marker) { push(std::move(marker)); }

 private:
  using Item = std::variant<std::string, Marker>;

  void push(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      queue_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  void run() {
    io::ignore_broken_pipe_on_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (auto* line = std::get_if<std::string>(&item)) {
        if (!broken_ && !io::write_all(fd_, *line)) {
          broken_ = true;
          on_broken_();
        }
      } else {
        std::get<Marker>(item)();
      }
      lock.lock();
    }
  }

  int fd_;
  std::function<void()> on_broken_;
  bool broken_ = false;  // touched by the writer thread only
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

struct StdioService::Impl {
  StdioOptions options;

  std::mutex mutex;
  std::condition_variable changed;
  bool handshake_done = false;
  std::exception_ptr handshake_error;
  std::optional<StopReason> stop_reason;

  // Members below are torn down in reverse: reader, session, runtime, writer.
  std::optional<Writer> writer;
  boost::asio::io_context runtime;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread runtime_thread;
  std::unique_ptr<ServerSession> session;
  io::InterruptibleReader reader;
  std::thread reader_thread;

  explicit Impl(StdioOptions opts) : options(std::move(opts)), reader(options.input_fd) {}

  // Everything under the lock: a waiter may destroy the service as soon as
  // it sees the reason, while the caller (say, a signal thread) is still here.
  void finish(StopReason reason) {
    std::lock_guard lock(mutex);
    if (stop_reason) return;
    stop_reason = reason;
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
    // The refusal of the offending request goes out before the end.
    if (outcome) writer->after_flush([this] { finish(StopReason::handshake_failed); });
  }

  void send(const Message& message) { writer->write(serialize(message) + "\n"); }

  // On the runtime's thread, one line at a time in input order.
  void handle_line(std::string line) {
    {
      std::lock_guard lock(mutex);
      if (stop_reason) return;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    auto message = parse_message(line);
    if (!message) {
      if (options.diagnostics) options.diagnostics("refused an input line: " + message.error().error.message);
      return send(message.error());
    }
    session->receive(std::move(*message), {}, [this](Message reply) { send(reply); });
  }

  void handle_end_of_input() {
    switch (session->phase()) {
      case Phase::awaiting_initialize:
        return handshake_closed("initialize request");
      case Phase::failed:
        return;
      case Phase::awaiting_initialized:
        // The initialize request was answered: a client that leaves before
        // its initialized notification has simply ended the session.
        handshake(nullptr);
        [[fallthrough]];
      case Phase::ready:
        // Answer what is under way, then end.
        session->when_idle([this] { writer->after_flush([this] { finish(StopReason::input_closed); }); });
    }
  }

  void handshake_closed(const std::string& context) {
    handshake(std::make_exception_ptr(ConnectionClosedError(context)));
  }

  void read_loop() {
    auto strand = boost::asio::make_strand(runtime);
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
            boost::asio::post(strand, [this] {
              send(ErrorResponse{std::nullopt, {error_code::invalid_request,
                                                "Invalid Request: the message is too large", std::nullopt}});
            });
          } else {
            pending.append(part);
          }
        }
        if (end == std::string_view::npos) break;
        chunk.remove_prefix(end + 1);
        if (!skipping) boost::asio::post(strand, [this, line = std::move(pending)]() mutable { handle_line(std::move(line)); });
        pending = {};
        skipping = false;
      }
    }
    // A last line without its line feed still counts.
    if (!skipping && !pending.empty())
      boost::asio::post(strand, [this, line = std::move(pending)]() mutable { handle_line(std::move(line)); });
    boost::asio::post(strand, [this] { handle_end_of_input(); });
  }
};

StdioService::StdioService(std::shared_ptr<ServerHandler> handler, StdioOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  auto& impl = *impl_;
  impl.writer.emplace(impl.options.output_fd, [&impl] { impl.finish(StopReason::output_closed); });
  impl.work.emplace(impl.runtime.get_executor());
  impl.runtime_thread = std::thread([&impl] { impl.runtime.run(); });
  impl.session = std::make_unique<ServerSession>(
      std::move(handler), SessionOptions{.workers = impl.options.workers,
                                         .on_handshake = [&impl](std::exception_ptr e) { impl.handshake(e); },
                                         .diagnostics = impl.options.diagnostics});
  impl.reader_thread = std::thread([&impl] { impl.read_loop(); });
}

StdioService::~StdioService() {
  auto& impl = *impl_;
  impl.finish(StopReason::stopped);
  impl.reader_thread.join();
  // Let the runtime handle what was read, then stop taking work.
  impl.work.reset();
  impl.runtime_thread.join();
  impl.session.reset();  // cancels and waits for the calls under way
  impl.writer.reset();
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
