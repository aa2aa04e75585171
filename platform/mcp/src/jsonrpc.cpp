/*
 * Reads and writes JSON-RPC 2.0 messages. parse_message first runs the depth, value-count and
 * object-width guards on the raw text, then parses without exceptions. It sorts the resulting
 * object into a request, notification, response or error response by the members it holds.
 * Failures come back as ready ErrorResponses that carry the id whenever one could be read. to_json
 * and serialize go the other way, and serialize writes a success response's result straight into
 * the output string instead of first building a message tree around it.
 */
#include "platform/mcp/jsonrpc.hpp"

#include <fmt/format.h>

#include "platform/json_depth.hpp"

namespace platform::mcp {
namespace {

// Builds an invalid_request error with the "Invalid Request: " prefix, keeping the id when known
// so the peer can match the reply.
ErrorResponse invalid(std::optional<RequestId> id, std::string_view why) {
  return {std::move(id), {error_code::invalid_request, fmt::format("Invalid Request: {}", why), std::nullopt}};
}

// nullopt when the member is absent; an error when it is no valid id.
std::expected<std::optional<RequestId>, ErrorResponse> read_id(const Json& object) {
  auto it = object.find("id");
  // A null id only appears in error responses to unreadable requests.
  if (it == object.end() || (it->is_null() && object.contains("error"))) return std::optional<RequestId>{};
  if (it->is_string()) return std::optional<RequestId>{it->get<std::string>()};
  if (it->is_number_integer()) {
    // An integer above INT64_MAX, such as 9223372036854775808, cannot become an int64 id and is
    // refused. Negative ids are accepted.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(invalid(std::nullopt, "\"id\" is out of range"));
    return std::optional<RequestId>{it->get<std::int64_t>()};
  }
  // Floats, booleans, arrays and objects end here, and so does null outside error messages. The
  // error carries no id, since none could be read.
  return std::unexpected(invalid(std::nullopt, "\"id\" must be a string or an integer"));
}

}  // namespace

Json to_json(const RequestId& id) {
  // Gives a JSON string or integer, following the variant's alternative.
  return std::visit([](const auto& v) { return Json(v); }, id);
}

std::string to_string(const RequestId& id) {
  if (auto* n = std::get_if<std::int64_t>(&id)) return std::to_string(*n);
  // String ids are dumped as JSON, so they appear quoted and escaped and "7" stays distinct from
  // 7.
  return Json(std::get<std::string>(id)).dump();
}

std::string display(const ErrorObject& error) {
  if (error.data) return fmt::format("{}: {} ({})", error.code, error.message, error.data->dump());
  return fmt::format("{}: {}", error.code, error.message);
}

std::expected<Message, ErrorResponse> parse_message(std::string_view text) {
  // The guards run on the raw text before parsing, and each failure is a parse_error with no id.
  if (platform::json::nests_deeper(text))
    return std::unexpected(ErrorResponse{std::nullopt, {error_code::parse_error, "Parse error: nesting too deep", std::nullopt}});
  if (platform::json::holds_more_values(text))
    return std::unexpected(
        ErrorResponse{std::nullopt, {error_code::parse_error, "Parse error: too many values", std::nullopt}});
  if (platform::json::holds_wider_object(text))
    return std::unexpected(ErrorResponse{
        std::nullopt, {error_code::parse_error, "Parse error: too many members in one object", std::nullopt}});
  // With allow_exceptions false, malformed text yields a discarded value instead of a throw.
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded())
    return std::unexpected(ErrorResponse{std::nullopt, {error_code::parse_error, "Parse error", std::nullopt}});
  // An array is a JSON-RPC batch and is refused as a whole.
  if (json.is_array()) return std::unexpected(invalid(std::nullopt, "batches are not supported"));
  if (!json.is_object()) return std::unexpected(invalid(std::nullopt, "a message must be a JSON object"));

  // The id is read first so that every later error can echo it.
  auto id = read_id(json);
  if (!id) return std::unexpected(id.error());

  auto version = json.find("jsonrpc");
  // Only the exact string "2.0" passes; the number 2.0 compares unequal.
  if (version == json.end() || *version != "2.0") return std::unexpected(invalid(*id, "\"jsonrpc\" must be \"2.0\""));

  // "method" decides the kind first, so a message holding both "method" and "result" is taken as a
  // request or notification.
  if (auto method = json.find("method"); method != json.end()) {
    if (!method->is_string()) return std::unexpected(invalid(*id, "\"method\" must be a string"));
    std::optional<Json> params;
    // A null "params" counts as absent.
    if (auto p = json.find("params"); p != json.end() && !p->is_null()) {
      if (!p->is_object() && !p->is_array())
        return std::unexpected(invalid(*id, "\"params\" must be an object or an array"));
      params = std::move(*p);
    }
    // A present id makes a request, and an absent one a notification.
    if (*id) return Request{std::move(**id), method->get<std::string>(), std::move(params)};
    return Notification{method->get<std::string>(), std::move(params)};
  }

  if (auto result = json.find("result"); result != json.end()) {
    // A "result" of null still counts as a response, because find succeeds, but the message must
    // carry an id.
    if (!*id) return std::unexpected(invalid(std::nullopt, "a response needs an \"id\""));
    return Response{std::move(**id), std::move(*result)};
  }
  if (auto error = json.find("error"); error != json.end()) {
    // When "error" is no object, both iterators are set to its end, so the check below refuses it
    // before any member is dereferenced.
    auto code = error->is_object() ? error->find("code") : error->end();
    auto message = error->is_object() ? error->find("message") : error->end();
    if (!error->is_object() || code == error->end() || !code->is_number_integer() || message == error->end() ||
        !message->is_string())
      return std::unexpected(invalid(*id, "\"error\" must hold an integer \"code\" and a string \"message\""));
    ErrorObject object{code->get<int>(), message->get<std::string>(), std::nullopt};
    if (auto data = error->find("data"); data != error->end()) object.data = std::move(*data);
    // The id may be absent here, since read_id accepts a null id in error responses.
    return ErrorResponse{std::move(*id), std::move(object)};
  }
  return std::unexpected(invalid(*id, "neither a request, a notification nor a response"));
}

Json to_json(const Message& message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Request>) {
          out["id"] = to_json(m.id);
          out["method"] = m.method;
          if (m.params) out["params"] = *m.params;
        } else if constexpr (std::is_same_v<T, Notification>) {
          out["method"] = m.method;
          if (m.params) out["params"] = *m.params;
        } else if constexpr (std::is_same_v<T, Response>) {
          out["id"] = to_json(m.id);
          out["result"] = m.result;
        } else {
          // An error response without an id is written with "id": null, the form read_id accepts
          // back.
          out["id"] = m.id ? to_json(*m.id) : Json(nullptr);
          Json error = Json::object();
          error["code"] = m.error.code;
          error["message"] = m.error.message;
          if (m.error.data) error["data"] = *m.error.data;
          out["error"] = std::move(error);
        }
      },
      message);
  return out;
}

std::string serialize(const Message& message) {
  // Compact dumps escape control characters, so the line holds no line feed.
  const auto* response = std::get_if<Response>(&message);
  // Invalid UTF-8 in strings is replaced instead of raising an exception.
  if (response == nullptr) return to_json(message).dump(-1, ' ', false, Json::error_handler_t::replace);
  // A result can be a tool's megabytes: written in place, not copied into
  // the message's tree first. The bytes are those of the tree's dump.
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += to_json(response->id).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += R"(,"result":)";
  // The serializer appends straight into out, with no pretty printing, no ASCII escaping and
  // indent 0, which matches the compact dump.
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(response->result, false, false, 0);
  // Closes the object that the prefix opened.
  out += '}';
  return out;
}

}  // namespace platform::mcp
