/*
 * Runs the server side of an MCP session. receive takes each parsed message and drives the
 * lifecycle from awaiting_initialize, through initialize and the initialized notification, to
 * ready. It answers ping, tools/list and a few list methods inline, and posts each tools/call to a
 * WorkerPool as a job. The shared State holds the phase, the peer's details and a table of calls
 * keyed by request id. A call is either claimed by a worker and settled, or cancelled, and its id
 * is released before its answer goes out. Idle waiters run once the table is empty and every
 * answer has finished, and the destructor cancels everything and blocks until that point.
 */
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
#include "platform/mcp/worker_pool.hpp"

namespace platform::mcp {
namespace {

// The versions accepted as requested; any other request is given the server's own version.
constexpr std::string_view kVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

ErrorObject error(int code, std::string message) { return {code, std::move(message), std::nullopt}; }

// Joins the parts of platform::current_error_chain() with ": ". It is called from the catch blocks
// below.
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
  // A version missing from the list, the empty string included, falls back to own.
  if (std::ranges::find(kVersions, requested) != std::end(kVersions)) return std::string(requested);
  return std::string(own);
}

Json to_json(const Tool& tool) {
  Json out = Json::object();
  out["name"] = tool.name;
  if (tool.description) out["description"] = *tool.description;
  // A tool without a schema advertises {"type":"object"}.
  out["inputSchema"] = tool.input_schema ? *tool.input_schema : Json{{"type", "object"}};
  // execution is written only for optional or required task support; a forbidden tool omits it.
  if (tool.task_support != TaskSupport::forbidden)
    out["execution"] = {{"taskSupport", tool.task_support == TaskSupport::optional ? "optional" : "required"}};
  return out;
}

// Copies the result, then reuses the overload that moves from it.
Json to_json(const CallToolResult& result) { return to_json(CallToolResult(result)); }

Json to_json(CallToolResult&& result) {
  Json content = Json::array();
  // Every content item is written as text, and its string is moved out of result.
  for (auto& item : result.content) {
    Json entry = Json::object();
    entry["type"] = "text";
    entry["text"] = std::move(item.text);
    content.push_back(std::move(entry));
  }
  return {{"content", std::move(content)}, {"isError", result.is_error}};
}

// These default answers cover no tools, no tool lookup, and tools/call reported as method not
// found.
std::vector<Tool> ServerHandler::list_tools(const RequestContext&) { return {}; }

std::optional<Tool> ServerHandler::get_tool(std::string_view) { return std::nullopt; }

std::expected<CallToolResult, ErrorObject> ServerHandler::call_tool(const CallToolRequest&, const RequestContext&) {
  return std::unexpected(error(error_code::method_not_found, "Method not found: tools/call"));
}

ConnectionClosedError::ConnectionClosedError(std::string context)
    : HandshakeError(fmt::format("connection closed: {}", context)), context_(std::move(context)) {}

// Shared with the jobs on the worker pool, so it outlives the session object
// until the last call has answered.
struct ServerSession::State {
  // One tools/call in the table. cancelled, started and ticket are read and written under
  // State::mutex, and stop feeds the token handed to the tool.
  struct Call {
    std::stop_source stop;
    bool cancelled = false;
    bool started = false;  // taken by a worker, or answered without one
    // Called instead of reply when the call ends without an answer.
    std::function<void()> unanswered;
    ServerSession::Reply reply;
    // Filled only after post returns. Until then end_unstarted has nothing to withdraw, and the
    // job, when it runs, finds the call cancelled in claim.
    std::optional<WorkerPool::Ticket> ticket;  // its job on the pool
  };

  std::shared_ptr<ServerHandler> handler;
  SessionOptions options;

  // Guards phase, peer, calls, each Call's flags and ticket, idle_waiters and both counters.
  mutable std::mutex mutex;
  // Notified after each finished call, so the destructor can check busy_locked and notifying
  // again.
  std::condition_variable idle;
  Phase phase = Phase::awaiting_initialize;
  std::shared_ptr<const PeerInfo> peer;
  // An id stays here from receive until release_id, and a second request with that id is refused
  // in the meantime.
  std::map<RequestId, std::shared_ptr<Call>> calls;
  std::vector<std::function<void()>> idle_waiters;
  int finishing = 0;  // calls off the table whose answer or ending is still under way
  int notifying = 0;  // idle waiters still running

  void diagnose(std::string_view message) const {
    if (options.diagnostics) options.diagnostics(message);
  }

  // Runs outside the lock: the callback may stop the transport.
  void handshake_outcome(std::exception_ptr outcome) const {
    if (options.on_handshake) options.on_handshake(std::move(outcome));
  }

  // Moves from awaiting_initialized to ready once and reports success; any other phase is left as
  // it is. The lock is dropped around the callback, so other threads may see ready before
  // on_handshake returns.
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
    // request_stop reaches a running tool through its token; a queued call is ended by the caller
    // instead.
    call.cancelled = true;
    call.stop.request_stop();
    return !call.started;
  }

  // Ends a call no worker took, with the answer given or with none.
  void end_unstarted(const RequestId& id, const std::shared_ptr<Call>& call, WorkerPool& workers,
                     std::optional<Message> answer = std::nullopt) {
    // The ticket is read under the lock because receive writes it after posting.
    std::optional<WorkerPool::Ticket> ticket;
    {
      std::lock_guard lock(mutex);
      ticket = call->ticket;
    }
    // Off the queue, so a cancelled call holds no place in it.
    if (ticket) workers.withdraw(options.queue_key, *ticket);
    release_id(id);
    // withdraw_queued passes a busy answer. Plain cancellation passes none, so unanswered runs
    // instead.
    if (answer && call->reply) call->reply(std::move(*answer));
    else if (call->unanswered) call->unanswered();
    // Pairs with the increment of finishing in release_id.
    finish_released();
  }

  // Cancels the queued calls, and the running ones too when asked; the
  // queued end at once.
  void cancel_every(bool running, WorkerPool& workers) {
    std::vector<std::pair<RequestId, std::shared_ptr<Call>>> unstarted;
    {
      std::lock_guard lock(mutex);
      // Calls already cancelled are skipped, so none is ended twice. With running false, only
      // unstarted calls are touched.
      for (auto& [id, call] : calls)
        if (!call->cancelled && (running || !call->started) && cancel_locked(*call)) unstarted.emplace_back(id, call);
    }
    // Ending happens outside the lock, because end_unstarted locks again and calls reply and the
    // callbacks.
    for (auto& [id, call] : unstarted) end_unstarted(id, call, workers);
  }

  // Claims a call for its answer; false when it was cancelled before it
  // started, and so has ended already.
  bool claim(Call& call) {
    std::lock_guard lock(mutex);
    if (call.cancelled) return false;
    // From here on, cancellation only stops the token; the answer is left to settle.
    call.started = true;
    return true;
  }

  // Sends a claimed call's answer, unless it was cancelled since, and ends it.
  void settle(const RequestId& id, const Call& call, const ServerSession::Reply& reply, Message out) {
    bool cancelled;
    {
      std::lock_guard lock(mutex);
      cancelled = call.cancelled;
    }
    release_id(id);
    // A cancelled request gets no answer.
    if (!cancelled) reply(std::move(out));
    else if (call.unanswered) call.unanswered();
    finish_released();
  }

  // Before the answer goes out: a peer that has it may use the id again.
  void release_id(const RequestId& id) {
    std::lock_guard lock(mutex);
    // Erasing frees the id, while finishing keeps the session busy until finish_released runs.
    calls.erase(id);
    ++finishing;
  }

  // Idle only once the last answer is out, not when its id was released.
  bool busy_locked() const { return !calls.empty() || finishing > 0; }

  // Runs on_call_end, lowers finishing and, once nothing is busy, takes all idle waiters and runs
  // them outside the lock. notifying keeps the destructor waiting until they return.
  void finish_released() {
    if (options.on_call_end) options.on_call_end();
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(mutex);
      --finishing;
      if (!busy_locked()) waiters.swap(idle_waiters);
      if (!waiters.empty()) ++notifying;
    }
    if (!waiters.empty()) {
      for (auto& waiter : waiters) waiter();
      // The session may go once the waiters, which use its transport, are done.
      std::lock_guard lock(mutex);
      --notifying;
    }
    // Notified after every finish, busy or not; each waiter on idle checks its own predicate.
    idle.notify_all();
  }
};

// options.workers is moved into workers_ before options is stored, so the stored copy holds no
// pool and the pool is reached only through workers_.
ServerSession::ServerSession(std::shared_ptr<ServerHandler> handler, SessionOptions options)
    : state_(std::make_shared<State>()),
      workers_(options.workers ? std::move(options.workers) : std::make_shared<WorkerPool>()) {
  state_->handler = std::move(handler);
  state_->options = std::move(options);
}

ServerSession::~ServerSession() {
  // Cancels every call, then blocks until the table is empty, no answer is still finishing and no
  // idle waiter is running. Jobs that still hold the State keep it alive past this point.
  cancel_all();
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return !state_->busy_locked() && state_->notifying == 0; });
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
  // Counts calls still in the table, queued or running; calls already released are not counted.
  return state_->calls.size();
}

void ServerSession::when_idle(std::function<void()> done) {
  {
    std::lock_guard lock(state_->mutex);
    // When nothing is busy, done runs at once on this thread, outside the lock.
    if (state_->busy_locked()) {
      state_->idle_waiters.push_back(std::move(done));
      return;
    }
  }
  done();
}

void ServerSession::cancel_all() { state_->cancel_every(true, *workers_); }

void ServerSession::cancel_queued_all() { state_->cancel_every(false, *workers_); }

// Ends a call that is still queued with a server_busy answer. Returns false when the id is
// unknown, already cancelled or already started.
bool ServerSession::withdraw_queued(const RequestId& id) {
  std::shared_ptr<State::Call> call;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->calls.find(id);
    if (it == state_->calls.end() || it->second->cancelled || it->second->started) return false;
    State::cancel_locked(*it->second);
    call = it->second;
  }
  state_->end_unstarted(id, call, *workers_,
                        ErrorResponse{id, error(error_code::server_busy, std::string(kWithdrawnMessage))});
  return true;
}

namespace {

// The protocolVersion echoed is the client's when it is listed, otherwise info.protocol_version.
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
  // answer and fail reply at once on the calling thread.
  auto answer = [&](const RequestId& id, Json result) { reply(Response{id, std::move(result)}); };
  auto fail = [&](const RequestId& id, int code, std::string text) {
    reply(ErrorResponse{id, error(code, std::move(text))});
  };

  // Notifications never get a reply, and unknown ones are dropped without a word.
  if (auto* note = std::get_if<Notification>(&message)) {
    if (note->method == "notifications/initialized") {
      std::unique_lock lock(s.mutex);
      s.mark_ready_locked(lock);
    } else if (note->method == "notifications/cancelled") {
      // A malformed cancellation is ignored.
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
        // An unknown id, or one already cancelled, is ignored, so a repeated cancellation changes
        // nothing and logs nothing.
        if (auto it = s.calls.find(*id); it != s.calls.end() && !it->second->cancelled) {
          // A queued call is ended here without an answer. A running call only has its token
          // stopped, and settle later sends nothing for it.
          if (State::cancel_locked(*it->second)) unstarted = it->second;
          known = true;
        }
      }
      if (unstarted) s.end_unstarted(*id, unstarted, *workers_);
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
  // cancellation and peer are filled in later, and peer only once the session is past initialize.
  RequestContext context{request.id, request.method, nullptr, std::move(extensions), {}, nullptr};
  if (request.params && request.params->is_object()) {
    if (auto meta = request.params->find("_meta"); meta != request.params->end()) context.meta = *meta;
  }

  // ping is answered in every phase, even before initialize and after a failure.
  if (request.method == "ping") return answer(request.id, Json::object());

  {
    std::unique_lock lock(s.mutex);
    // After a lifecycle failure, every request except ping goes unanswered.
    if (s.phase == Phase::failed) return;
    if (request.method == "initialize") {
      // A second initialize is refused and leaves the phase unchanged.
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
      // The phase moves before get_info runs, so a throwing get_info still leaves the session
      // awaiting the initialized notification.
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
      // on_handshake receives the HandshakeError after the error reply has gone out, with the lock
      // released.
      s.handshake_outcome(std::make_exception_ptr(
          HandshakeError(fmt::format("expected initialize request, received `{}`", request.method))));
      return;
    }
    // A client that sends requests without the initialized notification is
    // taken as ready.
    s.mark_ready_locked(lock);
    context.peer = s.peer;
  }

  // tools/list runs inline on the receiving thread, not on the pool.
  if (request.method == "tools/list") {
    try {
      Json tools = Json::array();
      for (const auto& tool : s.handler->list_tools(context)) tools.push_back(to_json(tool));
      return answer(request.id, Json{{"tools", std::move(tools)}});
    } catch (...) {
      return fail(request.id, error_code::internal_error, current_error_text());
    }
  }
  // Any other method gets an empty default answer or method_not_found.
  if (request.method != "tools/call") {
    if (auto result = default_answer(request.method)) return answer(request.id, std::move(*result));
    return fail(request.id, error_code::method_not_found, fmt::format("Method not found: {}", request.method));
  }

  const Json* params = request.params && request.params->is_object() ? &*request.params : nullptr;
  auto name = params ? params->find("name") : Json::const_iterator{};
  if (!params || name == params->end() || !name->is_string())
    return fail(request.id, error_code::invalid_params, "Invalid params: tools/call needs a string \"name\"");
  CallToolRequest call{name->get<std::string>(), std::nullopt};
  // A null "arguments" counts as absent.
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
  entry->reply = reply;
  {
    std::lock_guard lock(s.mutex);
    // A duplicate id, while the first call is still in the table, is refused and leaves the first
    // call untouched.
    if (!s.calls.emplace(request.id, entry).second) {
      return fail(request.id, error_code::invalid_request,
                  fmt::format("Invalid Request: request id {} is already in use", to_string(request.id)));
    }
  }
  // The token comes from the entry's stop_source, so cancel_locked reaches the running tool.
  context.cancellation = entry->stop.get_token();
  const RequestId id = request.id;
  // The job holds shared copies of the State and the Call, so both outlive the session object
  // until the job ends.
  auto job = [state = state_, entry, reply, call = std::move(call), context = std::move(context)] {
    if (!state->claim(*entry)) return;  // ended when it was cancelled
    // A refusal from before_call is answered as server_busy without calling the tool.
    if (state->options.before_call)
      if (auto refusal = state->options.before_call())
        return state->settle(context.id, *entry, reply,
                             ErrorResponse{context.id, error(error_code::server_busy, std::string(*refusal))});
    std::optional<Message> out;
    std::optional<platform::WorkingMemory> memory;
    // The memory scope lasts through call_tool. refused_memory reads its refusal and then ends it,
    // on the throwing path too.
    if (state->options.memory) memory.emplace(*state->options.memory);
    // What the call built is freed by now: given back before its answer is charged.
    const auto refused_memory = [&]() -> bool {
      const auto refusal = memory ? memory->refusal() : std::nullopt;
      memory.reset();
      if (refusal) out = ErrorResponse{context.id, error(error_code::server_busy, std::string(*refusal))};
      return refusal.has_value();
    };
    try {
      auto result = state->handler->call_tool(call, context);
      // A memory refusal replaces whatever call_tool returned, success or error.
      if (refused_memory()) {
        // answered with the refusal
      } else if (result) {
        out = Response{context.id, to_json(std::move(*result))};
      } else if (result.error().code == error_code::invalid_params &&
                 result.error().message.starts_with(kDeserializeFailurePrefix)) {
        out = Response{context.id, to_json(CallToolResult::text(result.error().message, true))};
      } else {
        out = ErrorResponse{context.id, result.error()};
      }
    } catch (...) {
      // An exception becomes internal_error unless the memory refusal has already set the answer.
      if (!refused_memory()) out = ErrorResponse{context.id, error(error_code::internal_error, current_error_text())};
    }
    // Each branch above sets out, so it is engaged here.
    state->settle(context.id, *entry, reply, std::move(*out));
  };
  // No thread could be started for the call and none is left to take it.
  auto refused = [state = state_, entry, reply, id] {
    // claim keeps this from answering a call that cancellation has already ended.
    if (!state->claim(*entry)) return;
    state->settle(id, *entry, reply,
                  ErrorResponse{id, error(error_code::internal_error, "no worker thread could be started for the call")});
  };
  // post yields no ticket when the pool will not take the job, and the call is then answered as
  // busy at once.
  auto ticket = workers_->post(s.options.queue_key, std::move(job), std::move(refused));
  if (!ticket) {
    // claim fails only when a cancellation has already ended the call.
    if (s.claim(*entry)) s.settle(id, *entry, reply, ErrorResponse{id, error(error_code::server_busy, std::string(kBusyMessage))});
    return;
  }
  std::lock_guard lock(s.mutex);
  // Stored under the lock because end_unstarted may read it from another thread.
  entry->ticket = *ticket;
}

}  // namespace platform::mcp
