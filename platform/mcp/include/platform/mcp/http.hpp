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
  // alive. On the server's stop it closes every session and stream.
  http::Handler handler() const;

  std::size_t session_count() const;
  // Ends every session and its event streams.
  void close_all();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::mcp
