// The server side of an MCP session, independent of any transport: the
// handshake, the lifecycle, the default answers, tools/list and tools/call.
// A transport hands every message it reads to a ServerSession and sends
// back what the session replies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/mcp/jsonrpc.hpp"
#include "platform/working_memory.hpp"

namespace platform::mcp {

// The protocol revision this library speaks natively, and every revision it
// accepts from a client, newest first.
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
std::span<const std::string_view> supported_protocol_versions();

// The version to answer a client that asked for `requested`: that version
// when supported, else `own`.
std::string negotiate_protocol_version(std::string_view requested, std::string_view own = kLatestProtocolVersion);

struct Implementation {
  std::string name;
  std::string version;
};

// What the server answers to "initialize"; protocol_version is the server's
// own, from which the answered version is negotiated.
struct ServerInfo {
  std::string protocol_version{kLatestProtocolVersion};
  Json capabilities = Json::object();
  Implementation server_info;
  std::optional<std::string> instructions;
};

// What the client said about itself in "initialize".
struct PeerInfo {
  std::string protocol_version;  // as requested
  Json capabilities = Json::object();
  Json client_info = Json::object();
};

enum class TaskSupport { forbidden, optional, required };

struct Tool {
  std::string name;
  std::optional<std::string> description;
  std::shared_ptr<const Json> input_schema;  // shared read-only by every copy
  TaskSupport task_support = TaskSupport::forbidden;
};

// The listing form: name, description, inputSchema, and execution only when
// the tool accepts tasks.
Json to_json(const Tool& tool);

struct TextContent {
  std::string text;
};

struct CallToolResult {
  std::vector<TextContent> content;
  bool is_error = false;

  static CallToolResult text(std::string text, bool is_error = false) {
    return {{TextContent{std::move(text)}}, is_error};
  }
};

Json to_json(const CallToolResult& result);
// The same, the texts moved rather than copied: a result is megabytes.
Json to_json(CallToolResult&& result);

// Per-request values a transport attaches, keyed by type: the streamable
// HTTP transport puts the HTTP request head here. Values are immutable and
// shared between copies.
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    items_[std::type_index(typeid(T))] = std::make_shared<const T>(std::move(value));
  }
  template <class T>
  const T* get() const {
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<const void>> items_;
};

struct RequestContext {
  RequestId id;
  std::string method;
  Json meta;  // the request's params._meta, or null
  Extensions extensions;
  std::stop_token cancellation;  // stopped when the client cancels the call or its session ends
  std::shared_ptr<const PeerInfo> peer;
};

struct CallToolRequest {
  std::string name;
  std::optional<Json> arguments;  // an object; nullopt when absent or null
};

// What a tools/call gets when its queue is full: the caller has as many
// calls under way and waiting as it may.
inline constexpr std::string_view kBusyMessage =
    "Too many tool calls are under way or waiting for this account; try again once some have finished";

// What a call gets when it is taken back from the queue because the
// connection that sent it closed.
inline constexpr std::string_view kWithdrawnMessage =
    "The call was not run: the connection that sent it closed before it started; send it again";

// What a request gets when the service as a whole holds as many calls and
// streams as it may.
inline constexpr std::string_view kServiceBusyMessage =
    "Too many calls are under way or waiting on this service; try again once some have finished";

// What a request gets when its account has as many requests open as it may
// calls, counting those whose answers are ready but not yet read.
inline constexpr std::string_view kUnreadBusyMessage =
    "Too many requests of this account are under way, waiting or not yet read; read their answers or try again once "
    "some have finished";

// What a request gets when the answers held in memory, service-wide, are at
// the service's budget.
inline constexpr std::string_view kAnswerBudgetMessage =
    "The service holds as many answers in memory as it may (being built, not yet read or kept for resuming); try "
    "again once some have been read";

// What a request gets when its account holds as many of the service's
// answers in memory as one account may.
inline constexpr std::string_view kAccountBudgetMessage =
    "This account holds as many answers in memory as it may; read their answers or try again once some have been "
    "read";

// What a POST gets, with HTTP 503 or 429 and its body unread, when there
// is no room to hold its body: the service's answers and bodies being read
// fill its budget, or the account's fill its slice.
inline constexpr std::string_view kServiceBodyBudgetMessage =
    "The service holds as many requests and answers in memory as it may; send the request again later";
inline constexpr std::string_view kAccountBodyBudgetMessage =
    "This account holds as many requests and answers in memory as it may; read their answers or send the request "
    "again later";

// A tools/call error whose code is invalid_params and whose message starts
// with this text is an argument-decoding failure: the client gets it as a
// tool result with isError true, not as a JSON-RPC error.
inline constexpr std::string_view kDeserializeFailurePrefix = "failed to deserialize parameters:";

// What a server implements. Methods may be called concurrently; call_tool
// runs on a worker thread and may block, the others run on the transport's
// thread and should be quick.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  // Answers "initialize"; the protocol version in it is negotiated.
  virtual ServerInfo get_info() = 0;
  // The whole listing, in the order given; no paging.
  virtual std::vector<Tool> list_tools(const RequestContext& context);
  // Looked up for a tools/call that asks for a task: a known tool without
  // task support refuses it with -32602, any other name with -32603 (tasks
  // are not implemented).
  virtual std::optional<Tool> get_tool(std::string_view name);
  // An error goes back as a JSON-RPC error, except the decoding failure
  // described at kDeserializeFailurePrefix. Exceptions become -32603 with
  // their message chain.
  virtual std::expected<CallToolResult, ErrorObject> call_tool(const CallToolRequest& request,
                                                               const RequestContext& context);
};

// The handshake failed for a reason other than the input ending.
class HandshakeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The input ended while the session waited for `context`: "connection
// closed: initialize request" when no initialize request ever came.
class ConnectionClosedError : public HandshakeError {
 public:
  explicit ConnectionClosedError(std::string context);
  const std::string& context() const { return context_; }

 private:
  std::string context_;
};

class WorkerPool;

// Optional seam for the library's own diagnostics (it never prints).
using Diagnostics = std::function<void(std::string_view message)>;

struct SessionOptions {
  std::shared_ptr<WorkerPool> workers;  // a pool of its own when null
  // The pool key of this session's tool calls.
  std::string queue_key;
  // Called once: with nullptr when the handshake is complete, with a
  // HandshakeError when the client broke it.
  std::function<void(std::exception_ptr)> on_handshake;
  // Called after each tool call has ended, answered or not, outside the session's lock (on its
  // worker, or where a queued call was cancelled); lets a transport bound the calls in flight.
  std::function<void()> on_call_end;
  // Asked as a worker takes a tool call: a refusal, and the call is answered
  // -32000 with it without being run.
  std::function<std::optional<std::string_view>()> before_call;
  // Where a tool call's working memory (answers received, what is decoded
  // from them, its result) is charged while it runs; a call refused memory
  // is answered -32000 with the refusal. None: not metered.
  std::shared_ptr<platform::MemoryMeter> memory;
  Diagnostics diagnostics;
};

enum class Phase { awaiting_initialize, awaiting_initialized, ready, failed };

class ServerSession {
 public:
  using Reply = std::function<void(Message)>;

  ServerSession(std::shared_ptr<ServerHandler> handler, SessionOptions options);
  // Cancels the calls under way and waits for them to end.
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Handles one message; its answer, if any, goes to `reply`, at once or
  // later from a worker thread. A request that ends without an answer (the
  // client cancelled it) calls `unanswered` instead, so that a transport can
  // close what waits for it. Thread-safe.
  void receive(Message message, Extensions extensions, const Reply& reply,
               const std::function<void()>& unanswered = {});

  Phase phase() const;
  std::shared_ptr<const PeerInfo> peer() const;

  // Tool calls accepted and not yet ended.
  std::size_t calls_in_flight() const;
  // Calls `done` once no tool call is under way any more.
  void when_idle(std::function<void()> done);
  // Cancels every call under way; their answers are dropped. Calls still
  // queued for a worker end at once, without an answer.
  void cancel_all();
  // Ends the calls still queued for a worker, without an answer; those
  // under way go on to their answers.
  void cancel_queued_all();
  // Takes the call back when no worker has taken it yet: it is answered at
  // once with -32000 kWithdrawnMessage, for a reader that resumes. True
  // when it was.
  bool withdraw_queued(const RequestId& id);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the calls under way
  std::shared_ptr<WorkerPool> workers_;
};

}  // namespace platform::mcp
