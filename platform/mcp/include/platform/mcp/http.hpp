// The streamable HTTP transport: one endpoint where POST carries client
// messages (a request is answered as an event stream), GET opens a session's
// own event stream and DELETE ends a session. Sessions live in memory, one
// ServerSession each, made by a factory; the transport knows nothing of what
// the handler serves or of who the callers are beyond an opaque owner text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/router.hpp"
#include "platform/mcp/server.hpp"

namespace platform::mcp {

// The HTTP request a message arrived in, attached to every message's
// extensions so that what outer layers learnt (a principal) reaches the
// handler.
struct HttpRequestParts {
  std::string method;
  std::string target;
  http::Headers headers;
  http::Extensions extensions;
};

struct HttpSessionSettings {
  // A session with no request, message or stream for this long is closed.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(300);
  // A session still waiting for a valid initialize after this long is closed.
  std::chrono::milliseconds init_timeout = std::chrono::seconds(60);
  // Messages buffered per event stream before the writer is waited for.
  std::size_t channel_capacity = 16;
  // A finished request stream stays resumable this long.
  std::chrono::milliseconds completed_stream_cache = std::chrono::seconds(60);
  // What one session keeps of its finished request streams: this many and
  // this many bytes at most (its newest one in any case); the oldest go first.
  std::size_t resumable_streams = 64;
  std::size_t resumable_bytes = 8 << 20;
  // What the finished streams of every session keep in all; past it the
  // oldest go first, whichever session they are of.
  std::size_t resumable_bytes_total = 64 << 20;
};

struct HttpTransportConfig {
  // Host header values served; an entry without a port accepts any port.
  std::vector<std::string> allowed_hosts{"localhost", "127.0.0.1", "::1"};
  // Origin header values served when one is sent; empty: any origin.
  std::vector<std::string> allowed_origins;
  // A comment on every open event stream this often, so proxies keep it.
  std::chrono::milliseconds sse_keep_alive = std::chrono::seconds(15);
  // The reconnection interval announced at the start of each event stream.
  std::chrono::milliseconds sse_retry = std::chrono::seconds(3);
  HttpSessionSettings session;
  // Who a request acts for: a session answers only requests whose owner is
  // the one of the request that opened it. None: every request is alike.
  // Tool calls are queued per owner and the owners served in turn.
  std::function<std::string(const http::Request&)> owner;
  // One pool for every session; when null one is made that holds at most
  // this many calls of one owner under way (with an owner function).
  std::shared_ptr<WorkerPool> workers;
  std::size_t calls_per_owner = 16;
  // What one owner holds besides (with an owner function): its calls waiting
  // for a place in the pool made here, its sessions, its open GET streams.
  // Past them a call is answered at once with a JSON-RPC error, a new
  // session or stream with 429 and Retry-After; no connection is held.
  // The owner's POSTs whose answers are not yet written count toward these
  // two together, however long their readers take.
  std::size_t calls_queued_per_owner = 64;
  std::size_t sessions_per_owner = 128;
  std::size_t streams_per_owner = 32;
  // What every owner holds in all: POSTs of calls under way or waiting, and
  // GET streams. Past it a call is answered at once with a JSON-RPC error, a
  // new stream with 429 and Retry-After, so the server's other paths keep
  // connections. Its last quarter is kept for owners holding none of it, so
  // a few owners at their full shares cannot shut out every other. 0: no
  // bound.
  std::size_t streams_total = 0;
  std::chrono::seconds retry_after = std::chrono::seconds(30);
  // A request's answer, once ready, must be written within this long in
  // all, however slowly its reader keeps taking it; then the connection is
  // closed (a reader may resume the stream while it is kept).
  std::chrono::milliseconds answer_write_timeout = std::chrono::seconds(120);
  // The send buffer asked of the system for a connection carrying an event
  // stream (it keeps about twice this): what an answer left unread holds
  // there besides its share of the budget. 0: the system's own, which
  // grows to MiBs.
  std::size_t stream_send_buffer = 512 << 10;
  // What the answers held in memory may weigh, every session's together:
  // those not yet written and those kept for resumption, each counted once
  // however many read it. Spent, a request is answered at once with a
  // JSON-RPC error until some are read or dropped. 0: no bound.
  // Request bodies count too while they are read: one that does not fit
  // is refused unread with 503 (the service's budget) or 429 (its owner's
  // slice) and Retry-After; one of at most 64 KiB is always read.
  std::size_t answer_budget = 0;
  Diagnostics diagnostics;
};

using HandlerFactory = std::function<std::shared_ptr<ServerHandler>()>;

class StreamableHttpService {
 public:
  StreamableHttpService(HandlerFactory factory, HttpTransportConfig config);
  // Closes every session and waits for their calls under way.
  ~StreamableHttpService();
  StreamableHttpService(const StreamableHttpService&) = delete;
  StreamableHttpService& operator=(const StreamableHttpService&) = delete;

  // The endpoint, for every method of the MCP path; it keeps the service
  // alive. On the server's stop it closes every session and stream, but a
  // call under way first writes its answer.
  http::Handler handler() const;

  std::size_t session_count() const;
  // Ends every session and its event streams.
  void close_all();
  // Ends at once every session of the owner, with its event streams and its
  // calls: those queued end without running, those under way are cancelled.
  void close_owner(std::string_view owner);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::mcp
