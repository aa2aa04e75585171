#include "platform/mcp/server.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/wait.hpp"

namespace platform::mcp {
namespace {

constexpr std::string_view kVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

ErrorObject error(int code, std::string message) { return {code, std::move(message), std::nullopt}; }

std::string current_error_text() {
  auto chain = platform::current_error_chain();
  std::string text;
  for (const auto& part : chain) {
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text;
}

}  // namespace

std::span<const std::string_view> supported_protocol_versions() { return kVersions; }

std::string negotiate_protocol_version(std::string_view requested, std::string_view own) {
  if (std::ranges::find(kVersions, requested) != std::end(kVersions)) return std::string(requested);
  return std::string(own);
}

Json to_json(const Tool& tool) {
  Json out = Json::object();
  out["name"] = tool.name;
  if (tool.description) out["description"] = *tool.description;
  out["inputSchema"] = tool.input_schema ? *tool.input_schema : Json{{"type", "object"}};
  if (tool.task_support != TaskSupport::forbidden)
    out["execution"] = {{"taskSupport", tool.task_support == TaskSupport::optional ? "optional" : "required"}};
  return out;
}

Json to_json(const CallToolResult& result) {
  Json content = Json::array();
  for (const auto& item : result.content) content.push_back({{"type", "text"}, {"text", item.text}});
  return {{"content", std::move(content)}, {"isError", result.is_error}};
}

std::vector<Tool> ServerHandler::list_tools(const RequestContext&) { return {}; }

std::optional<Tool> ServerHandler::get_tool(std::string_view) { return std::nullopt; }

std::expected<CallToolResult, ErrorObject> ServerHandler::call_tool(const CallToolRequest&, const RequestContext&) {
  return std::unexpected(error(error_code::method_not_found, "Method not found: tools/call"));
}

ConnectionClosedError::ConnectionClosedError(std::string context)
    : HandshakeError(fmt::format("connection closed: {}", context)), context_(std::move(context)) {}

// Idle threads wait on their own condition variable and the most recently
// idle one gets the next job: its thread is still warm, which keeps the
// hand-over well below what waking an arbitrary sleeper costs. At most one
// job becomes startable per event (a post, a job's end, a wait's start), so
// each event wakes or starts at most one thread.
struct WorkerPool::Impl final : platform::WaitObserver {
  // A thread beyond the kept ones that stays idle this long ends.
  static constexpr std::chrono::seconds kLinger{10};

  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;
    std::string key;
  };
  struct Queue {
    std::deque<std::function<void()>> jobs;
    std::size_t in_flight = 0;
    bool in_turn = false;  // listed in `turns`
  };

  explicit Impl(WorkerPoolOptions o) : options(o) {
    if (options.workers == 0) options.workers = default_size();
    options.max_threads = std::max(options.max_threads, options.workers);
  }

  WorkerPoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable gone;  // a thread has ended
  std::unordered_map<std::string, Queue> queues;
  std::deque<std::string> turns;  // keys with a job that may start, in turn
  std::vector<Worker*> idle;      // most recently idle last
  std::size_t threads = 0;
  std::size_t running = 0;  // jobs under way and not waiting outside
  bool closing = false;

  bool below_bound(const Queue& q) const { return options.per_key == 0 || q.in_flight < options.per_key; }

  void enlist_locked(const std::string& key, Queue& q) {
    if (q.in_turn || q.jobs.empty() || !below_bound(q)) return;
    q.in_turn = true;
    turns.push_back(key);
  }

  // The next job in turn, when the bounds let one start.
  bool take_locked(std::function<void()>& job, std::string& key) {
    if (turns.empty() || running >= options.workers) return false;
    key = std::move(turns.front());
    turns.pop_front();
    auto& q = queues.find(key)->second;
    q.in_turn = false;
    job = std::move(q.jobs.front());
    q.jobs.pop_front();
    ++q.in_flight;
    ++running;
    enlist_locked(key, q);
    return true;
  }

  void finish_locked(const std::string& key) {
    --running;
    auto it = queues.find(key);
    if (--it->second.in_flight == 0 && it->second.jobs.empty()) queues.erase(it);
    else enlist_locked(key, it->second);
  }

  // Gives a startable job to an idle thread, which the caller wakes once the
  // lock is released, or to a new thread when none is idle.
  Worker* dispatch_locked() {
    if (turns.empty() || running >= options.workers) return nullptr;
    if (!idle.empty()) {
      Worker* worker = idle.back();
      idle.pop_back();
      take_locked(worker->job, worker->key);
      return worker;
    }
    if (threads >= options.max_threads) return nullptr;
    auto job = std::make_shared<std::function<void()>>();
    auto key = std::make_shared<std::string>();
    take_locked(*job, *key);
    try {
      std::thread([this, job, key] { run(std::move(*job), std::move(*key)); }).detach();
      ++threads;
    } catch (const std::system_error&) {
      // Out of threads for now: the job waits for the next one to free up.
      auto& q = queues.find(*key)->second;
      q.jobs.push_front(std::move(*job));
      --q.in_flight;
      --running;
      if (q.in_turn) std::erase(turns, *key);
      q.in_turn = true;
      turns.push_front(*key);
    }
    return nullptr;
  }

  void run(std::function<void()> job, std::string key) {
    platform::observe_waits(this);
    Worker self;
    std::unique_lock lock(mutex, std::defer_lock);
    for (;;) {
      job();
      job = nullptr;  // its captures go before the lock is taken
      lock.lock();
      finish_locked(key);
      while (!take_locked(job, key)) {
        idle.push_back(&self);
        const bool surplus = threads > options.workers;
        auto woken = [&] { return self.job || closing; };
        if (surplus) self.wake.wait_for(lock, kLinger, woken);
        else self.wake.wait(lock, woken);
        if (self.job) {
          job = std::exchange(self.job, nullptr);
          key = std::move(self.key);
          break;
        }
        idle.erase(std::find(idle.begin(), idle.end(), &self));
        // Jobs still queued have a thread under way that will take them.
        if (closing || surplus) {
          --threads;
          gone.notify_all();
          return;
        }
      }
      lock.unlock();
    }
  }

  void wait_begins() noexcept override {
    Worker* worker;
    {
      std::lock_guard lock(mutex);
      --running;
      worker = dispatch_locked();
    }
    if (worker) worker->wake.notify_one();
  }

  void wait_ends() noexcept override {
    std::lock_guard lock(mutex);
    ++running;
  }
};

WorkerPool::WorkerPool(std::size_t threads)
    : WorkerPool(WorkerPoolOptions{.workers = std::max<std::size_t>(threads, 1)}) {}

WorkerPool::WorkerPool(WorkerPoolOptions options) : impl_(std::make_unique<Impl>(options)) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(impl_->mutex);
  impl_->closing = true;
  for (auto* worker : impl_->idle) worker->wake.notify_one();
  impl_->gone.wait(lock, [&] { return impl_->threads == 0 && impl_->queues.empty(); });
}

void WorkerPool::post(std::function<void()> job) { post({}, std::move(job)); }

void WorkerPool::post(std::string_view key, std::function<void()> job) {
  Impl::Worker* worker;
  {
    std::lock_guard lock(impl_->mutex);
    auto [it, added] = impl_->queues.try_emplace(std::string(key));
    it->second.jobs.push_back(std::move(job));
    impl_->enlist_locked(it->first, it->second);
    worker = impl_->dispatch_locked();
  }
  if (worker) worker->wake.notify_one();
}

std::size_t WorkerPool::default_size() {
  return std::clamp<std::size_t>(4 * std::thread::hardware_concurrency(), 16, 64);
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}

// Shared with the jobs on the worker pool, so it outlives the session object
// until the last call has answered.
struct ServerSession::State {
  struct Call {
    std::stop_source stop;
    bool cancelled = false;
    bool started = false;  // taken by a worker
    std::function<void()> unanswered;
  };

  std::shared_ptr<ServerHandler> handler;
  SessionOptions options;

  mutable std::mutex mutex;
  std::condition_variable idle;
  Phase phase = Phase::awaiting_initialize;
  std::shared_ptr<const PeerInfo> peer;
  std::map<RequestId, std::shared_ptr<Call>> calls;
  std::vector<std::function<void()>> idle_waiters;
  int finishing = 0;  // finish_call runs still under way

  void diagnose(std::string_view message) const {
    if (options.diagnostics) options.diagnostics(message);
  }

  // Runs outside the lock: the callback may stop the transport.
  void handshake_outcome(std::exception_ptr outcome) const {
    if (options.on_handshake) options.on_handshake(std::move(outcome));
  }

  void mark_ready_locked(std::unique_lock<std::mutex>& lock) {
    if (phase != Phase::awaiting_initialized) return;
    phase = Phase::ready;
    lock.unlock();
    handshake_outcome(nullptr);
    lock.lock();
  }

  // Marks a call cancelled; true when it had not started, so the caller
  // ends it at once (end_unstarted) rather than leave it queued.
  static bool cancel_locked(Call& call) {
    call.cancelled = true;
    call.stop.request_stop();
    return !call.started;
  }

  void end_unstarted(const RequestId& id, const std::shared_ptr<Call>& call) {
    if (call->unanswered) call->unanswered();
    finish_call(id);
  }

  void finish_call(const RequestId& id) {
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(mutex);
      calls.erase(id);
      if (calls.empty()) waiters.swap(idle_waiters);
      ++finishing;
    }
    if (options.on_call_end) options.on_call_end();
    for (auto& waiter : waiters) waiter();
    {
      // The session may go once the waiters, which use its transport, are done.
      std::lock_guard lock(mutex);
      --finishing;
    }
    idle.notify_all();
  }
};

ServerSession::ServerSession(std::shared_ptr<ServerHandler> handler, SessionOptions options)
    : state_(std::make_shared<State>()),
      workers_(options.workers ? std::move(options.workers) : std::make_shared<WorkerPool>()) {
  state_->handler = std::move(handler);
  state_->options = std::move(options);
}

ServerSession::~ServerSession() {
  cancel_all();
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->calls.empty() && state_->finishing == 0; });
}

Phase ServerSession::phase() const {
  std::lock_guard lock(state_->mutex);
  return state_->phase;
}

std::shared_ptr<const PeerInfo> ServerSession::peer() const {
  std::lock_guard lock(state_->mutex);
  return state_->peer;
}

std::size_t ServerSession::calls_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls.size();
}

void ServerSession::when_idle(std::function<void()> done) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->calls.empty()) {
      state_->idle_waiters.push_back(std::move(done));
      return;
    }
  }
  done();
}

void ServerSession::cancel_all() {
  std::vector<std::pair<RequestId, std::shared_ptr<State::Call>>> unstarted;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, call] : state_->calls)
      if (!call->cancelled && State::cancel_locked(*call)) unstarted.emplace_back(id, call);
  }
  for (auto& [id, call] : unstarted) state_->end_unstarted(id, call);
}

namespace {

Json initialize_result(const ServerInfo& info, std::string_view requested) {
  Json server_info = {{"name", info.server_info.name}, {"version", info.server_info.version}};
  Json result = {{"protocolVersion", negotiate_protocol_version(requested, info.protocol_version)},
                 {"capabilities", info.capabilities},
                 {"serverInfo", std::move(server_info)}};
  if (info.instructions) result["instructions"] = *info.instructions;
  return result;
}

// The empty answers for the list requests a tools-only server still accepts.
std::optional<Json> default_answer(std::string_view method) {
  if (method == "prompts/list") return Json{{"prompts", Json::array()}};
  if (method == "resources/list") return Json{{"resources", Json::array()}};
  if (method == "resources/templates/list") return Json{{"resourceTemplates", Json::array()}};
  if (method == "completion/complete") return Json{{"completion", {{"values", Json::array()}}}};
  return std::nullopt;
}

}  // namespace

void ServerSession::receive(Message message, Extensions extensions, const Reply& reply,
                            const std::function<void()>& unanswered) {
  auto& s = *state_;
  auto answer = [&](const RequestId& id, Json result) { reply(Response{id, std::move(result)}); };
  auto fail = [&](const RequestId& id, int code, std::string text) {
    reply(ErrorResponse{id, error(code, std::move(text))});
  };

  if (auto* note = std::get_if<Notification>(&message)) {
    if (note->method == "notifications/initialized") {
      std::unique_lock lock(s.mutex);
      s.mark_ready_locked(lock);
    } else if (note->method == "notifications/cancelled") {
      if (!note->params || !note->params->is_object() || !note->params->contains("requestId")) return;
      const Json& raw = (*note->params)["requestId"];
      std::optional<RequestId> id;
      if (raw.is_string()) id = raw.get<std::string>();
      else if (raw.is_number_integer()) id = raw.get<std::int64_t>();
      if (!id) return;
      bool known = false;
      std::shared_ptr<State::Call> unstarted;
      {
        std::lock_guard lock(s.mutex);
        if (auto it = s.calls.find(*id); it != s.calls.end() && !it->second->cancelled) {
          if (State::cancel_locked(*it->second)) unstarted = it->second;
          known = true;
        }
      }
      if (unstarted) s.end_unstarted(*id, unstarted);
      if (known) {
        auto reason = note->params->value("reason", Json());
        s.diagnose(fmt::format("request {} cancelled by the client{}{}", to_string(*id), reason.is_string() ? ": " : "",
                               reason.is_string() ? reason.get<std::string>() : ""));
      }
    }
    return;
  }
  if (std::holds_alternative<Response>(message) || std::holds_alternative<ErrorResponse>(message)) {
    // This server sends no requests, so there is nothing to match.
    s.diagnose("ignored a response to a request that was never sent");
    return;
  }

  auto& request = std::get<Request>(message);
  RequestContext context{request.id, request.method, nullptr, std::move(extensions), {}, nullptr};
  if (request.params && request.params->is_object()) {
    if (auto meta = request.params->find("_meta"); meta != request.params->end()) context.meta = *meta;
  }

  if (request.method == "ping") return answer(request.id, Json::object());

  {
    std::unique_lock lock(s.mutex);
    if (s.phase == Phase::failed) return;
    if (request.method == "initialize") {
      if (s.phase != Phase::awaiting_initialize) {
        lock.unlock();
        return fail(request.id, error_code::invalid_request, "Invalid Request: the session is already initialized");
      }
      const Json* params = request.params && request.params->is_object() ? &*request.params : nullptr;
      auto version = params ? params->find("protocolVersion") : Json::const_iterator{};
      if (!params || version == params->end() || !version->is_string()) {
        lock.unlock();
        return fail(request.id, error_code::invalid_params,
                    "Invalid params: initialize needs a string \"protocolVersion\"");
      }
      auto peer = std::make_shared<PeerInfo>();
      peer->protocol_version = version->get<std::string>();
      if (auto it = params->find("capabilities"); it != params->end()) peer->capabilities = *it;
      if (auto it = params->find("clientInfo"); it != params->end()) peer->client_info = *it;
      s.peer = peer;
      s.phase = Phase::awaiting_initialized;
      lock.unlock();
      Json result;
      try {
        result = initialize_result(s.handler->get_info(), peer->protocol_version);
      } catch (...) {
        return fail(request.id, error_code::internal_error, current_error_text());
      }
      return answer(request.id, std::move(result));
    }
    if (s.phase == Phase::awaiting_initialize) {
      // Only ping may come before initialize; anything else breaks the lifecycle.
      s.phase = Phase::failed;
      lock.unlock();
      fail(request.id, error_code::invalid_request,
           fmt::format("Invalid Request: expected an initialize request, received `{}`", request.method));
      s.handshake_outcome(std::make_exception_ptr(
          HandshakeError(fmt::format("expected initialize request, received `{}`", request.method))));
      return;
    }
    // A client that sends requests without the initialized notification is
    // taken as ready.
    s.mark_ready_locked(lock);
    context.peer = s.peer;
  }

  if (request.method == "tools/list") {
    try {
      Json tools = Json::array();
      for (const auto& tool : s.handler->list_tools(context)) tools.push_back(to_json(tool));
      return answer(request.id, Json{{"tools", std::move(tools)}});
    } catch (...) {
      return fail(request.id, error_code::internal_error, current_error_text());
    }
  }
  if (request.method != "tools/call") {
    if (auto result = default_answer(request.method)) return answer(request.id, std::move(*result));
    return fail(request.id, error_code::method_not_found, fmt::format("Method not found: {}", request.method));
  }

  const Json* params = request.params && request.params->is_object() ? &*request.params : nullptr;
  auto name = params ? params->find("name") : Json::const_iterator{};
  if (!params || name == params->end() || !name->is_string())
    return fail(request.id, error_code::invalid_params, "Invalid params: tools/call needs a string \"name\"");
  CallToolRequest call{name->get<std::string>(), std::nullopt};
  if (auto args = params->find("arguments"); args != params->end() && !args->is_null()) {
    if (!args->is_object())
      return fail(request.id, error_code::invalid_params, "Invalid params: \"arguments\" must be an object");
    call.arguments = *args;
  }
  if (auto task = params->find("task"); task != params->end() && !task->is_null()) {
    std::optional<Tool> tool;
    try {
      tool = s.handler->get_tool(call.name);
    } catch (...) {
      return fail(request.id, error_code::internal_error, current_error_text());
    }
    // Tasks are not implemented: a known tool refuses, anything else falls
    // to the missing task queue.
    if (tool && tool->task_support == TaskSupport::forbidden)
      return fail(request.id, error_code::invalid_params, "Tool does not support task-based invocation");
    return fail(request.id, error_code::internal_error, "Task processing not implemented");
  }

  auto entry = std::make_shared<State::Call>();
  entry->unanswered = unanswered;
  {
    std::lock_guard lock(s.mutex);
    if (!s.calls.emplace(request.id, entry).second) {
      return fail(request.id, error_code::invalid_request,
                  fmt::format("Invalid Request: request id {} is already in use", to_string(request.id)));
    }
  }
  context.cancellation = entry->stop.get_token();
  workers_->post(s.options.queue_key, [state = state_, entry, reply, unanswered, call = std::move(call),
                                        context = std::move(context)] {
    {
      std::lock_guard lock(state->mutex);
      if (entry->cancelled) return;  // ended when it was cancelled
      entry->started = true;
    }
    std::optional<Message> out;
    try {
      auto result = state->handler->call_tool(call, context);
      if (result) {
        out = Response{context.id, to_json(*result)};
      } else if (result.error().code == error_code::invalid_params &&
                 result.error().message.starts_with(kDeserializeFailurePrefix)) {
        out = Response{context.id, to_json(CallToolResult::text(result.error().message, true))};
      } else {
        out = ErrorResponse{context.id, result.error()};
      }
    } catch (...) {
      out = ErrorResponse{context.id, error(error_code::internal_error, current_error_text())};
    }
    bool cancelled;
    {
      std::lock_guard lock(state->mutex);
      cancelled = entry->cancelled;
    }
    // A cancelled request gets no answer.
    if (!cancelled) reply(std::move(*out));
    else if (unanswered) unanswered();
    state->finish_call(context.id);
  });
}

}  // namespace platform::mcp
