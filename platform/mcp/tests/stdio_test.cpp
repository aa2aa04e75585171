// The protocol layer through a real process: the echo server over its pipes.
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

#include "platform/mcp/jsonrpc.hpp"
#include "process.hpp"

namespace mcp = platform::mcp;
using mcp::Json;
using vorn::testing::Process;
using vorn::testing::ProcessOptions;
using vorn::testing::run_process;

namespace VORN_UNITY_ID {

Json initialize_request(int id, const std::string& version = "2025-11-25") {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", version}, {"capabilities", Json::object()}, {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
}

Json request(Json id, std::string method, Json params = nullptr) {
  Json out = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", std::move(method)}};
  if (!params.is_null()) out["params"] = std::move(params);
  return out;
}

Json call(Json id, std::string tool, Json arguments = nullptr) {
  Json params = {{"name", std::move(tool)}};
  if (!arguments.is_null()) params["arguments"] = std::move(arguments);
  return request(std::move(id), "tools/call", std::move(params));
}

std::string line(const Json& message) { return message.dump() + "\n"; }

// A `hold` call padded to exactly `size` bytes with its line feed.
std::string hold_line(int id, const std::string& gate, std::size_t size) {
  auto text = line(call(id, "hold", {{"gate", gate}, {"pad", ""}}));
  return line(call(id, "hold", {{"gate", gate}, {"pad", std::string(size - text.size(), 'x')}}));
}

// How many `hold` calls have started.
std::size_t started(const vorn::testing::TempDir& gate) {
  std::error_code error;
  auto size = std::filesystem::file_size(gate.file("started"), error);
  return error ? 0 : size;
}

void open_gate(const vorn::testing::TempDir& gate) { std::ofstream(gate.file("open")); }

// Polls `done` until it holds; false after 20 seconds.
template <class F>
bool eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A served connection past its handshake.
class Server {
 public:
  Server() : process_(MCP_ECHO_SERVER, ProcessOptions{}) {
    send(initialize_request(0));
    auto answer = next();
    EXPECT_EQ(answer["id"], 0);
    send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
  void send(const Json& message) { process_.write(line(message)); }
  void send_raw(const std::string& text) { process_.write(text); }
  Json next() {
    auto text = process_.read_line();
    if (!text) {
      ADD_FAILURE() << "no answer; stderr: " << process_.err();
      return nullptr;
    }
    return Json::parse(*text);
  }
  Json ask(const Json& message) {
    send(message);
    return next();
  }
  Process& process() { return process_; }

 private:
  Process process_;
};

TEST(StdioHandshake, AnswersTheRequestedVersionWhenSupportedElseTheLatest) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}, {"", "2025-11-25"}};
  for (auto [asked, answered] : cases) {
    SCOPED_TRACE(asked);
    auto result = run_process(MCP_ECHO_SERVER, {.stdin_data = line(initialize_request(1, asked))});
    // Leaving right after the answer is an ordinary end of the session.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    auto answer = Json::parse(result.out.substr(0, result.out.find('\n')));
    EXPECT_EQ(answer["result"]["protocolVersion"], answered);
  }
}

TEST(StdioHandshake, InitializeAnswerCarriesTheServerInformation) {
  auto result = run_process(MCP_ECHO_SERVER, {.stdin_data = line(initialize_request(1))});
  EXPECT_EQ(result.out,
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},)"
            R"("serverInfo":{"name":"mcp-echo-server","version":"1.0.0"},"instructions":"Echo test server."}})"
            "\n");
}

TEST(StdioHandshake, ALastLineWithoutLineFeedStillCounts) {
  auto text = line(initialize_request(1));
  text.pop_back();
  auto result = run_process(MCP_ECHO_SERVER, {.stdin_data = text});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Json::parse(result.out)["id"], 1);
}

TEST(StdioHandshake, InputEndingBeforeInitializeIsTheConnectionClosedError) {
  vorn::testing::TempDir dir;
  std::ofstream(dir.file("empty"));
  const std::string shell_inputs[] = {"</dev/null", "<" + dir.file("empty")};
  for (const auto& redirect : shell_inputs) {
    SCOPED_TRACE(redirect);
    auto result = run_process("/bin/sh", {.args = {"-c", std::string("exec ") + MCP_ECHO_SERVER + " " + redirect}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: connection closed: initialize request\n");
    EXPECT_EQ(result.out, "");
  }
  // An empty pipe, and one that carried only a ping and a notification.
  for (std::string input : {std::string(), line(request(1, "ping")) + line({{"jsonrpc", "2.0"}, {"method", "x"}})}) {
    auto result = run_process(MCP_ECHO_SERVER, {.stdin_data = input});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: connection closed: initialize request\n");
    EXPECT_EQ(result.out, input.empty() ? "" : "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  }
}

TEST(StdioHandshake, ARequestBeforeInitializeIsRefusedAndEndsTheConnection) {
  Process server(MCP_ECHO_SERVER, {});
  server.write(line(request(1, "tools/list")));
  EXPECT_EQ(Json::parse(server.read_line().value_or("null")),
            Json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,)"
                        R"("message":"Invalid Request: expected an initialize request, received `tools/list`"}})"));
  auto result = server.wait();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: expected initialize request, received `tools/list`\n");
}

TEST(StdioHandshake, ClientClosingAfterTheHandshakeEndsCleanly) {
  Server server;
  server.process().close_stdin();
  auto result = server.process().wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(server.process().err(), "");
}

TEST(StdioSession, DefaultAnswersAndRefusals) {
  Server server;
  struct Case {
    Json message;
    Json result;  // or the error's code and message
  };
  auto error = [](int code, const char* message) { return Json{{"code", code}, {"message", message}}; };
  const Case cases[] = {
      {request(1, "ping"), Json::object()},
      {request(2, "prompts/list", {{"cursor", "x"}}), {{"prompts", Json::array()}}},
      {request(3, "resources/list"), {{"resources", Json::array()}}},
      {request(4, "resources/templates/list"), {{"resourceTemplates", Json::array()}}},
      {request(5, "completion/complete"), {{"completion", {{"values", Json::array()}}}}},
      {request(6, "prompts/get"), error(-32601, "Method not found: prompts/get")},
      {request(7, "resources/read"), error(-32601, "Method not found: resources/read")},
      {request(8, "logging/setLevel"), error(-32601, "Method not found: logging/setLevel")},
      {request(9, "tasks/list"), error(-32601, "Method not found: tasks/list")},
      {request("s", "no/such/method"), error(-32601, "Method not found: no/such/method")},
      {initialize_request(10), error(-32600, "Invalid Request: the session is already initialized")},
      {request(11, "tools/call"), error(-32602, "Invalid params: tools/call needs a string \"name\"")},
      {request(12, "tools/call", {{"name", "echo"}, {"arguments", "x"}}),
       error(-32602, "Invalid params: \"arguments\" must be an object")},
      {request(13, "tools/call", {{"name", "echo"}, {"task", {{"ttl", 1000}}}}),
       error(-32602, "Tool does not support task-based invocation")},
      {request(14, "tools/call", {{"name", "nope"}, {"task", Json::object()}}),
       error(-32603, "Task processing not implemented")},
      {call(15, "echo", {{"text", "hello"}}),
       {{"content", {{{"type", "text"}, {"text", "hello"}}}}, {"isError", false}}},
      {call(16, "echo", {{"text", 5}}),
       {{"content", {{{"type", "text"}, {"text", "failed to deserialize parameters: `text` must be a string"}}}},
        {"isError", true}}},
      {call(17, "echo"),
       {{"content", {{{"type", "text"}, {"text", "failed to deserialize parameters: missing field `text`"}}}},
        {"isError", true}}},
      {call(18, "fail"), error(-32603, "the tool failed on purpose")},
      {call(19, "Echo", Json::object()), error(-32602, "tool not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    auto answer = server.ask(c.message);
    EXPECT_EQ(answer["id"], c.message["id"]);
    if (c.result.contains("code")) EXPECT_EQ(answer["error"], c.result);
    else EXPECT_EQ(answer["result"], c.result);
  }
}

TEST(StdioSession, MalformedInputIsAnsweredAndServingGoesOn) {
  Server server;
  server.send_raw("this is not json\n");
  EXPECT_EQ(server.next(), Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"));
  server.send_raw("[1,2]\n\n   \n");
  EXPECT_EQ(server.next()["error"]["code"], -32600);
  // Many small values are refused before they become a tree; one long text
  // is one value.
  std::string values = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":[{})";
  for (int i = 0; i < 70'000; ++i) values += ",{}";
  server.send_raw(values + "]}}\n");
  EXPECT_EQ(server.next(),
            Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: too many values"}})"));
  // So is an object of more members than any real one, which would take
  // quadratic time to build.
  std::string wide = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"k0":0)";
  for (int i = 1; i < 5'000; ++i) wide += ",\"k" + std::to_string(i) + "\":0";
  server.send_raw(wide + "}}\n");
  EXPECT_EQ(server.next(), Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"
                                       R"("message":"Parse error: too many members in one object"}})"));
  server.send_raw(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":")" + std::string(1u << 20, 'Q') + "\"}}\n");
  EXPECT_EQ(server.next(), Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  server.send_raw(R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\r\n");
  EXPECT_EQ(server.next(), Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  // Responses and unknown notifications get no answer.
  server.send_raw(R"({"jsonrpc":"2.0","id":99,"result":{}})" "\n" R"({"jsonrpc":"2.0","method":"x/y"})" "\n");
  EXPECT_EQ(server.ask(request(4, "ping"))["id"], 4);
}

TEST(StdioSession, ToolsListGivesTheHandlersTools) {
  Server server;
  auto tools = server.ask(request(1, "tools/list", {{"cursor", "abc"}}))["result"];
  EXPECT_FALSE(tools.contains("nextCursor"));
  ASSERT_EQ(tools["tools"].size(), 3u);
  EXPECT_EQ(tools["tools"][0].dump(),
            R"({"name":"echo","description":"Answers with its text.","inputSchema":)"
            R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]}})");
}

TEST(StdioSession, HundredCallsInFlightAreEachAnsweredOnce) {
  Server server;
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += line(call(1000 + i, "slow", {{"ms", 20 + i % 7}}));
  server.send_raw(batch);
  std::set<int> ids;
  for (int i = 0; i < 100; ++i) {
    auto answer = server.next();
    ASSERT_TRUE(answer.contains("result"));
    EXPECT_EQ(answer["result"]["isError"], false);
    ids.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(*ids.begin(), 1000);
  EXPECT_EQ(*ids.rbegin(), 1099);
}

TEST(StdioSession, ACancelledCallStopsAndGetsNoAnswer) {
  Server server;
  server.send(call("long", "slow", {{"ms", 60000}}));
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "long"}, {"reason", "user"}}}});
  // Cancelling what is unknown or malformed is ignored.
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 12345}}}});
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}});
  EXPECT_EQ(server.ask(call(2, "echo", {{"text", "after"}}))["result"]["content"][0]["text"], "after");
  server.process().close_stdin();
  // The process ends soon, as the cancelled call stopped, with nothing more written.
  auto result = server.process().wait(std::chrono::seconds(20));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
}

TEST(StdioSession, CallsUnderWayAreAnsweredAfterTheInputEnds) {
  Server server;
  server.send(call(1, "slow", {{"ms", 300}}));
  server.process().close_stdin();
  auto answer = server.next();
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["content"][0]["text"], "slept 300 ms");
  EXPECT_EQ(server.process().wait().exit_code, 0);
}

TEST(StdioSession, StopEndsServingWithoutAnsweringCallsUnderWay) {
  Server server;
  server.send(call(1, "slow", {{"ms", 60000}}));
  EXPECT_EQ(server.ask(request(2, "ping"))["id"], 2);
  server.process().signal(SIGINT);
  auto result = server.process().wait(std::chrono::seconds(20));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(server.process().err(), "stopped\n");
}

// A client that writes far more calls than may run: the server takes at
// most the bound's worth (and one read buffer), the rest stays in the pipe,
// and every call is answered once the held ones end.
TEST(StdioFlow, CallsBeyondTheBoundWaitInThePipe) {
  vorn::testing::TempDir gate;
  Server server;
  // A second handle on the server's input pipe shows what it has not taken.
  int pipe = ::open(("/proc/" + std::to_string(server.process().pid()) + "/fd/0").c_str(),
                    O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  constexpr int kCalls = 200;
  constexpr std::size_t kLine = 4000;  // under PIPE_BUF: each line enters the pipe whole or not at all
  constexpr std::size_t kBound = 64, kReadBuffer = 64 * 1024;
  std::atomic<int> written = 0;
  std::thread writer([&] {
    for (int i = 0; i < kCalls; ++i) {
      server.process().write(hold_line(i, gate.path(), kLine));
      ++written;
    }
  });
  // However the test ends, the held calls end and the writer finishes.
  struct Release {
    vorn::testing::TempDir& gate;
    std::thread& writer;
    int& pipe;
    ~Release() {
      open_gate(gate);
      if (writer.joinable()) writer.join();
      if (pipe >= 0) ::close(pipe);
    }
  } release{gate, writer, pipe};

  auto pipe_full = [&] {
    pollfd out{pipe, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 0;
  };
  ASSERT_TRUE(eventually([&] { return started(gate) >= kBound && (pipe_full() || written == kCalls); }));
  // What the server has taken, sampled while the calls are held.
  for (int sample = 0; sample < 100; ++sample) {
    int in_pipe = 0;
    ASSERT_EQ(::ioctl(pipe, FIONREAD, &in_pipe), 0);
    // Read after the pipe's count, `written` can only overstate what was
    // taken, by one line at most.
    auto taken = static_cast<std::size_t>(written) * kLine - static_cast<std::size_t>(in_pipe);
    // The calls running, the one waiting for a slot, the rest of one read.
    ASSERT_LE(taken, (kBound + 1) * kLine + kReadBuffer + kLine);
    ASSERT_LT(written, kCalls);
    ASSERT_EQ(started(gate), kBound);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  open_gate(gate);
  writer.join();
  // The input ends once both handles on it are closed.
  ::close(std::exchange(pipe, -1));
  server.process().close_stdin();
  std::set<int> ids;
  int peak = 0;
  for (int i = 0; i < kCalls; ++i) {
    auto answer = server.next();
    ASSERT_TRUE(answer.contains("result")) << answer;
    ids.insert(answer["id"].get<int>());
    auto text = answer["result"]["content"][0]["text"].get<std::string>();
    ASSERT_TRUE(text.starts_with("peak ")) << text;
    peak = std::max(peak, std::stoi(text.substr(5)));
  }
  EXPECT_EQ(ids.size(), std::size_t{kCalls});
  EXPECT_EQ(peak, static_cast<int>(kBound));
  auto result = server.process().wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
}

// Only tool calls count against the bound: with as many under way as it
// allows, a ping is answered and a cancellation ends its call, whose slot
// the next call takes. (What comes behind a call that waits for a slot
// waits with it: the input is one ordered stream.)
TEST(StdioFlow, AtTheBoundPingsAndCancellationsAreServed) {
  vorn::testing::TempDir gate;
  Server server;
  std::string batch;
  for (int i = 0; i < 64; ++i) batch += hold_line(i, gate.path(), 200);
  server.send_raw(batch);
  ASSERT_TRUE(eventually([&] { return started(gate) == 64; }));
  EXPECT_EQ(server.ask(request("p", "ping")), Json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 3}}}});
  server.send_raw(hold_line(64, gate.path(), 200));
  ASSERT_TRUE(eventually([&] { return started(gate) == 65; }));
  open_gate(gate);
  server.process().close_stdin();
  std::set<int> ids;
  for (int i = 0; i < 64; ++i) ids.insert(server.next()["id"].get<int>());
  EXPECT_EQ(ids.size(), 64u);
  EXPECT_FALSE(ids.contains(3));
  auto result = server.process().wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
}

// Large answers written by many workers at once, each longer than the
// pipe holds, still arrive one whole line each.
TEST(StdioFlow, AnswersWrittenAtOnceStayWholeLines) {
  Server server;
  constexpr int kCalls = 32;  // under the bound, so the server takes all of them while we write
  auto text = [](int i) { return std::string(100000 + i, static_cast<char>('a' + i % 26)); };
  std::string batch;
  for (int i = 0; i < kCalls; ++i) batch += line(call(i, "echo", {{"text", text(i)}}));
  server.send_raw(batch);
  std::set<int> ids;
  for (int i = 0; i < kCalls; ++i) {
    auto answer = server.next();
    ASSERT_TRUE(answer.contains("result"));
    int id = answer["id"].get<int>();
    EXPECT_EQ(answer["result"]["content"][0]["text"], text(id));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), std::size_t{kCalls});
}

}  // namespace
