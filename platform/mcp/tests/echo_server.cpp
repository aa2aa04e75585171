// A small MCP server over stdio for the protocol layer's tests: `echo`
// answers its text, `slow` sleeps (and honours cancellation), `fail` fails.
// `hold` is not listed (client tests pin the listing): it waits until the
// file `open` exists in its `gate` directory, after appending a byte to
// `started` there, and answers with the most calls that ever ran at once.
// SIGINT stops serving.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <thread>

#include "platform/mcp/stdio.hpp"
#include "platform/mcp/worker_pool.hpp"

namespace mcp = platform::mcp;

namespace {

// Builds an object schema; an empty `required` array is left out, as for `fail`.
std::shared_ptr<const mcp::Json> schema(mcp::Json properties, mcp::Json required) {
  mcp::Json out = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = std::move(required);
  return std::make_shared<const mcp::Json>(std::move(out));
}

// Argument errors carry invalid_params and a message beginning with kDeserializeFailurePrefix,
// such as the prefix followed by " missing field `text`".
mcp::ErrorObject decode_error(std::string what) {
  return {mcp::error_code::invalid_params, std::string(mcp::kDeserializeFailurePrefix) + " " + what, std::nullopt};
}

class EchoServer final : public mcp::ServerHandler {
 public:
  EchoServer()
      : tools_{{"echo", "Answers with its text.", schema({{"text", {{"type", "string"}}}}, {"text"})},
               {"fail", "Always fails.", schema(mcp::Json::object(), mcp::Json::array())},
               {"slow", "Sleeps for ms milliseconds.", schema({{"ms", {{"type", "integer"}}}}, {"ms"})}} {}

  mcp::ServerInfo get_info() override {
    return {.protocol_version = std::string(mcp::kLatestProtocolVersion),
            .capabilities = {{"tools", mcp::Json::object()}},
            .server_info = {"mcp-echo-server", "1.0.0"},
            .instructions = "Echo test server."};
  }

  std::vector<mcp::Tool> list_tools(const mcp::RequestContext&) override { return tools_; }

  std::optional<mcp::Tool> get_tool(std::string_view name) override {
    for (const auto& tool : tools_)
      if (tool.name == name) return tool;
    return std::nullopt;
  }

  std::expected<mcp::CallToolResult, mcp::ErrorObject> call_tool(const mcp::CallToolRequest& request,
                                                                 const mcp::RequestContext& context) override {
    // Absent arguments count as an empty object, so a missing field is reported by the checks
    // below.
    const mcp::Json args = request.arguments.value_or(mcp::Json::object());
    if (request.name == "echo") {
      if (!args.contains("text")) return std::unexpected(decode_error("missing field `text`"));
      if (!args["text"].is_string()) return std::unexpected(decode_error("`text` must be a string"));
      return mcp::CallToolResult::text(args["text"].get<std::string>());
    }
    if (request.name == "slow") {
      if (!args.contains("ms") || !args["ms"].is_number_integer()) return std::unexpected(decode_error("`ms` must be an integer"));
      // The deadline is fixed up front and cancellation is polled every 2 ms, so a cancelled call
      // answers "cancelled" within about that long rather than sleeping out its ms.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(args["ms"].get<int>());
      while (std::chrono::steady_clock::now() < until) {
        if (context.cancellation.stop_requested()) return mcp::CallToolResult::text("cancelled");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return mcp::CallToolResult::text("slept " + std::to_string(args["ms"].get<int>()) + " ms");
    }
    if (request.name == "hold") {
      if (!args.contains("gate") || !args["gate"].is_string()) return std::unexpected(decode_error("`gate` must be a string"));
      const std::string gate = args["gate"].get<std::string>();
      // running_ counts the hold calls inside right now. The loop raises peak_ to that count
      // unless a higher value is already stored. On failure, compare_exchange_weak reloads `seen`:
      // with peak 2 and now 3, racing a thread that stores 4, the retry sees 4 and stops.
      int now = ++running_;
      for (int seen = peak_; now > seen && !peak_.compare_exchange_weak(seen, now);) {
      }
      // One '+' per started call, so the file's size tells how many holds have begun.
      std::ofstream(gate + "/started", std::ios::app) << '+';
      // Cancellation also ends the wait; the answer then still reports the peak.
      while (!std::filesystem::exists(gate + "/open") && !context.cancellation.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running_;
      return mcp::CallToolResult::text("peak " + std::to_string(peak_.load()));
    }
    if (request.name == "fail")
      return std::unexpected(mcp::ErrorObject{mcp::error_code::internal_error, "the tool failed on purpose", std::nullopt});
    // Any other name is answered with invalid_params, even one named by get_tool.
    return std::unexpected(mcp::ErrorObject{mcp::error_code::invalid_params, "tool not found", std::nullopt});
  }

 private:
  std::vector<mcp::Tool> tools_;
  // Calls run on several workers at once, so both counters are atomic.
  std::atomic<int> running_ = 0, peak_ = 0;
};

}  // namespace

int main() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // With SIGINT blocked before any thread starts, the signal stays pending for sigwait below
  // instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);  // inherited by every thread below

  // More workers than calls may be in flight, so the transport's bound is
  // what limits the calls running at once.
  mcp::StdioService service(std::make_shared<EchoServer>(),
                            {.workers = std::make_shared<mcp::WorkerPool>(128)});
  // stop() cancels the calls under way and ends serving with the stopped reason, which wait() then
  // returns.
  std::thread([&service, interrupt] {
    int signo = 0;
    if (sigwait(&interrupt, &signo) == 0) service.stop();
  }).detach();

  try {
    // A failed handshake, including input that ends before initialize, exits with status 1.
    service.wait_initialized();
  } catch (const mcp::HandshakeError& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  auto reason = service.wait();
  // Only a stop by SIGINT is reported; the end of input or of output returns 0 silently.
  if (reason == mcp::StopReason::stopped) std::fprintf(stderr, "stopped\n");
  return 0;
}
