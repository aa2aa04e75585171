// JSON-RPC 2.0 messages as MCP exchanges them: one JSON object per message,
// no batches, request ids that are integers or strings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace platform::mcp {

using Json = nlohmann::ordered_json;

namespace error_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
// Implementation-defined: the server refuses the request for now.
inline constexpr int server_busy = -32000;
}  // namespace error_code

using RequestId = std::variant<std::int64_t, std::string>;

Json to_json(const RequestId& id);
// The id as a reader would write it: 7 or "7" (quoted for strings).
std::string to_string(const RequestId& id);

// The error object of a JSON-RPC error response.
struct ErrorObject {
  int code = error_code::internal_error;
  std::string message;
  std::optional<Json> data;

  bool operator==(const ErrorObject&) const = default;
};

// "-32602: message", with " (data)" when data is present.
std::string display(const ErrorObject& error);

struct Request {
  RequestId id;
  std::string method;
  std::optional<Json> params;  // an object or an array when present
};

struct Notification {
  std::string method;
  std::optional<Json> params;
};

struct Response {
  RequestId id;
  Json result;
};

struct ErrorResponse {
  std::optional<RequestId> id;  // absent when the request's id could not be read
  ErrorObject error;
};

using Message = std::variant<Request, Notification, Response, ErrorResponse>;

// Reads one message. A failure is the error response to send back: -32700
// for text that is not JSON, -32600 for JSON that is no valid message (with
// the request's id when it could be read).
std::expected<Message, ErrorResponse> parse_message(std::string_view text);

Json to_json(const Message& message);

// The message as one line of JSON without its line feed; invalid UTF-8 in
// strings is replaced rather than failing.
std::string serialize(const Message& message);

}  // namespace platform::mcp
