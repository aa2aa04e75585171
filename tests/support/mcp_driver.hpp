// A small JSON-RPC client for `vorn mcp stdio`: starts the real binary
// against a base URL, does the handshake and sends tool calls one at a time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace vorn::testing {

// One answer: the JSON-RPC `result` or `error`, and the raw message.
struct McpAnswer {
  nlohmann::ordered_json message;

  bool ok() const { return message.contains("result"); }
  // The tool result's first text content; "" when there is none.
  std::string text() const;
  // The result text parsed as JSON.
  nlohmann::ordered_json json() const;
  int error_code() const;           // 0 when the answer is a result
  std::string error_message() const;  // "" when the answer is a result
  // "<code> <message>" for a JSON-RPC error, "isError <text>" for a result
  // marked as an error (argument decoding failures), "ok" otherwise.
  std::string outcome() const;
};

struct McpDriverOptions {
  std::string base_url;
  std::string token = "perm:test-token";
  std::vector<std::string> extra_args;  // after `mcp stdio`
  std::map<std::string, std::optional<std::string>> env;
};

class McpDriver {
 public:
  // Starts `VORN mcp stdio` with a clean environment (a temporary HOME) and
  // completes initialize / notifications/initialized.
  McpDriver(const std::string& vorn_binary, const McpDriverOptions& options);
  ~McpDriver();
  McpDriver(const McpDriver&) = delete;
  McpDriver& operator=(const McpDriver&) = delete;

  // tools/call with these arguments (an object, or null to send none).
  McpAnswer call(const std::string& tool, const nlohmann::ordered_json& arguments = nlohmann::ordered_json::object());
  // Sends a request without waiting for its answer; its id.
  int send(const std::string& method, const nlohmann::ordered_json& params);
  // Any request; the answer with the same id.
  McpAnswer request(const std::string& method, const nlohmann::ordered_json& params);
  // Closes standard input and collects the exit and standard error.
  ProcessResult finish();
  const std::string& stderr_so_far() const { return process_->err(); }
  pid_t pid() const { return process_->pid(); }

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<Process> process_;
  int next_id_ = 1;
};

}  // namespace vorn::testing
