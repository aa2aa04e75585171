/*
 * Drives `vorn mcp stdio` as a child process over newline-delimited JSON-RPC. The constructor
 * starts it in a throwaway environment and completes the initialize handshake. send writes
 * numbered requests, request waits for the answer with the matching id, and call wraps tools/call.
 * McpAnswer reads fields out of one answer message.
 */
#include "mcp_driver.hpp"

#include <stdexcept>

namespace vorn::testing {

using Json = nlohmann::ordered_json;

// Empty when the answer is an error, has no content, or its first content item has no "text"
// field. Later content items are ignored.
std::string McpAnswer::text() const {
  if (!ok()) return {};
  const auto& result = message["result"];
  if (!result.contains("content") || result["content"].empty()) return {};
  const auto& first = result["content"][0];
  return first.value("text", std::string());
}

// An empty text is not valid JSON, so parsing throws for answers without text.
Json McpAnswer::json() const { return Json::parse(text()); }

int McpAnswer::error_code() const {
  if (ok() || !message.contains("error")) return 0;
  return message["error"].value("code", 0);
}

std::string McpAnswer::error_message() const {
  if (ok() || !message.contains("error")) return {};
  return message["error"].value("message", std::string());
}

// Example: an error with code 7 and message "bad" gives "7 bad".
std::string McpAnswer::outcome() const {
  if (!ok()) return std::to_string(error_code()) + " " + error_message();
  return message["result"].value("isError", false) ? "isError " + text() : "ok";
}

McpDriver::McpDriver(const std::string& vorn_binary, const McpDriverOptions& options)
    : home_(std::make_unique<TempDir>()) {
  ProcessOptions process;
  process.args = {"mcp", "stdio"};
  process.args.insert(process.args.end(), options.extra_args.begin(), options.extra_args.end());
  // Only the variables listed here reach the child, with HOME and XDG_CONFIG_HOME inside a
  // temporary directory that this driver owns.
  process.clear_env = true;
  process.env = {{"PATH", "/usr/bin:/bin"},
                 {"HOME", home_->path()},
                 {"XDG_CONFIG_HOME", home_->file("config")},
                 {"NO_COLOR", "1"},
                 {"YOUTRACK_BASE_URL", options.base_url},
                 {"YOUTRACK_TOKEN", options.token}};
  // Entries in options.env override these defaults, the base URL and token included.
  for (const auto& [name, value] : options.env) process.env[name] = value;
  process.timeout = std::chrono::seconds(120);
  // home_ is declared before process_, so the process is destroyed before its home directory.
  process_ = std::make_unique<Process>(vorn_binary, process);

  const auto init = request("initialize", {{"protocolVersion", "2025-11-25"},
                                           {"capabilities", Json::object()},
                                           {"clientInfo", {{"name", "vorn-tests"}, {"version", "1.0.0"}}}});
  if (!init.ok()) throw std::runtime_error("initialize failed: " + init.message.dump());
  // A notification carries no id and gets no answer, so it is written directly instead of through
  // request.
  process_->write(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() + "\n");
}

McpDriver::~McpDriver() = default;

int McpDriver::send(const std::string& method, const Json& params) {
  // Ids start at 1 and increase by one per message, so each id is unique within one driver.
  const int id = next_id_++;
  Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  process_->write(message.dump() + "\n");
  return id;
}

McpAnswer McpDriver::request(const std::string& method, const Json& params) {
  const int id = send(method, params);
  for (;;) {
    // Each line may take up to 60 seconds; if no line arrives, this throws with the process's
    // standard error so far.
    auto line = process_->read_line(std::chrono::seconds(60));
    if (!line) throw std::runtime_error("no answer to " + method + "; stderr:\n" + process_->err());
    Json answer = Json::parse(*line);
    // Answers to ids returned by earlier send calls are read here too, and they are lost when they
    // do not match.
    if (answer.contains("id") && answer["id"] == id) return McpAnswer{std::move(answer)};
    // Notifications and anything else in between are not this answer.
  }
}

McpAnswer McpDriver::call(const std::string& tool, const Json& arguments) {
  Json params{{"name", tool}};
  if (!arguments.is_null()) params["arguments"] = arguments;
  return request("tools/call", params);
}

ProcessResult McpDriver::finish() {
  // Closing standard input ends the server's input stream, and wait then collects the exit code
  // and standard error.
  process_->close_stdin();
  return process_->wait();
}

}  // namespace vorn::testing
