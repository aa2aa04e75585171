// The session and the stdio transport in process, for what a child process
// cannot show: what reaches the handler, and the transport's limits.
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/mcp/stdio.hpp"

namespace mcp = platform::mcp;
using mcp::Json;

namespace VORN_UNITY_ID {

// Looked up by type through Extensions in ContextEcho::call_tool. Only the session test below
// inserts one.
struct HttpHead {
  std::string target;
};

// Answers every call with what its context carried.
class ContextEcho final : public mcp::ServerHandler {
 public:
  mcp::ServerInfo get_info() override { return {.server_info = {"context-echo", "0"}}; }
  std::expected<mcp::CallToolResult, mcp::ErrorObject> call_tool(const mcp::CallToolRequest& request,
                                                                 const mcp::RequestContext& context) override {
    // get yields null when no value of this type was inserted, and the reply then shows "-".
    const auto* head = context.extensions.get<HttpHead>();
    // The reply is space-separated: the tool name, the target, the client name from initialize (or
    // "?"), the method, and the dumped _meta. The tests below match exactly this order. The code
    // reads peer without a check, so it expects initialize to have been handled.
    return mcp::CallToolResult::text(request.name + " " + (head ? head->target : "-") + " " +
                                     context.peer->client_info.value("name", "?") + " " + context.method + " " +
                                     context.meta.dump());
  }
};

// Collects every reply as a serialized line, in arrival order. Calls may answer from other
// threads, so the mutex guards lines_ and the condition variable wakes at().
class Replies {
 public:
  mcp::ServerSession::Reply sink() {
    // The sink captures this, so a Replies must outlive every session that can still reply through
    // it. In the cancellation test it is declared before the session's block for that reason.
    return [this](mcp::Message m) {
      std::lock_guard lock(mutex_);
      lines_.push_back(mcp::serialize(m));
      changed_.notify_all();
    };
  }
  std::string at(std::size_t i) {
    std::unique_lock lock(mutex_);
    // Waits at most 10 seconds. On timeout it returns "", so a missing reply fails the comparison
    // instead of hanging the test.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() > i; });
    return lines_.size() > i ? lines_[i] : "";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// value() throws on a line that does not parse, which aborts the test at once.
mcp::Message parse(const std::string& text) { return mcp::parse_message(text).value(); }

TEST(ServerSession, HandsExtensionsPeerAndMetaToTheToolCall) {
  std::vector<std::exception_ptr> outcomes;
  mcp::ServerSession session(std::make_shared<ContextEcho>(),
                             {.on_handshake = [&](std::exception_ptr e) { outcomes.push_back(e); }});
  Replies replies;
  session.receive(parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x",)"
                        R"("capabilities":{},"clientInfo":{"name":"editor","version":"2"}}})"),
                  {}, replies.sink());
  // The handshake callback has not fired yet, because the phase only advances on
  // notifications/initialized.
  EXPECT_EQ(session.phase(), mcp::Phase::awaiting_initialized);
  EXPECT_TRUE(outcomes.empty());
  session.receive(parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), {}, replies.sink());
  // The second initialized notification must not report the handshake again, so the outcome count
  // stays at 1. A null exception_ptr means success.
  session.receive(parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), {}, replies.sink());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], nullptr);
  EXPECT_EQ(session.peer()->protocol_version, "x");

  mcp::Extensions extensions;
  extensions.insert(HttpHead{"POST /mcp"});
  session.receive(parse(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"t","_meta":{"k":1}}})"),
                  extensions, replies.sink());
  // Index 1 because index 0 holds the initialize answer.
  EXPECT_EQ(replies.at(1),
            R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text","text":"t POST /mcp editor tools/call {\"k\":1}"}],"isError":false}})");
  // Without a head (stdio) the extension is simply absent.
  session.receive(parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"u"}})"), {},
                  replies.sink());
  // Without _meta in the params, meta dumps as "null".
  EXPECT_NE(replies.at(2).find("u - editor tools/call null"), std::string::npos);
}

// Ends a call only once the client cancelled it.
class Waits final : public mcp::ServerHandler {
 public:
  mcp::ServerInfo get_info() override { return {.server_info = {"waits", "0"}}; }
  std::expected<mcp::CallToolResult, mcp::ErrorObject> call_tool(const mcp::CallToolRequest&,
                                                                 const mcp::RequestContext& context) override {
    while (!context.cancellation.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return mcp::CallToolResult::text("late");
  }
};

// The ping is expected at index 1, right after the initialize answer. That position proves the
// cancelled call's "late" result was never sent.
TEST(ServerSession, CancellationStopsTheCallDropsItsAnswerAndIsReported) {
  std::mutex mutex;
  std::vector<std::string> notes;
  Replies replies;
  {
    mcp::ServerSession session(std::make_shared<Waits>(), {.diagnostics = [&](std::string_view note) {
                                 std::lock_guard lock(mutex);
                                 notes.emplace_back(note);
                               }});
    session.receive(parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})"), {},
                    replies.sink());
    session.receive(parse(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"t"}})"), {},
                    replies.sink());
    std::promise<void> idle;
    session.receive(
        parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w","reason":"user"}})"), {},
        replies.sink());
    // when_idle is registered after the cancellation. Its callback firing shows the cancelled call
    // has returned.
    session.when_idle([&] { idle.set_value(); });
    EXPECT_EQ(idle.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    session.receive(parse(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), {}, replies.sink());
  }
  EXPECT_EQ(replies.at(1), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  std::lock_guard lock(mutex);
  // The note quotes the string id and the client's reason.
  EXPECT_EQ(notes, std::vector<std::string>{"request \"w\" cancelled by the client: user"});
}

TEST(StdioService, SkipsALineOverTheSizeLimitAndGoesOn) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  {
    mcp::StdioService service(std::make_shared<ContextEcho>(),
                              {.input_fd = in[0], .output_fd = out[1], .max_message_bytes = 64});
    std::string input = std::string(200, 'x') + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n";
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    // The input ends without any initialize request, so waiting for the handshake throws, and the
    // service ends as handshake_failed.
    EXPECT_THROW(service.wait_initialized(), mcp::ConnectionClosedError);
    EXPECT_EQ(service.wait(), mcp::StopReason::handshake_failed);
  }
  // Read after the block, once the service is destroyed, so both lines are already in the pipe. A
  // single 4096-byte read is enough for them.
  std::string written(4096, '\0');
  auto n = ::read(out[0], written.data(), written.size());
  written.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // The oversized line gets an Invalid Request error with a null id, and reading resumes at the
  // next line, whose ping is answered.
  EXPECT_EQ(written,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: the message is too large"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":1,"result":{}})"
            "\n");
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}

TEST(StdioService, StopBeforeTheHandshakeFailsTheWait) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  {
    mcp::StdioService service(std::make_shared<ContextEcho>(), {.input_fd = in[0], .output_fd = out[1]});
    service.stop();
    // A stop before any initialize surfaces as HandshakeError, unlike the end-of-input case above,
    // which throws ConnectionClosedError.
    EXPECT_THROW(service.wait_initialized(), mcp::HandshakeError);
    EXPECT_EQ(service.wait(), mcp::StopReason::stopped);
  }  // the reader blocked on an open pipe is released
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

TEST(StdioService, AReaderThatWentAwayEndsServingWithoutSigpipe) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads the answers
  {
    mcp::StdioService service(std::make_shared<ContextEcho>(), {.input_fd = in[0], .output_fd = out[1]});
    std::string input = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(service.wait(), mcp::StopReason::output_closed);
  }
  for (int fd : {in[0], in[1], out[1]}) ::close(fd);
}

}  // namespace
