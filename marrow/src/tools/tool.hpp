// The shape of one tool: what its body gets and gives back, its definition
// (name, write mode, description) and its entry in the catalogue, which
// decodes a call's arguments into the tool's record and binds the body.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.hpp"
#include "marrow/server.hpp"
#include "platform/mcp/jsonrpc.hpp"

namespace marrow {

// How a tool treats `dry_run: true`: refused, answered with the envelope by
// the pipeline, or left to the body.
enum class WriteMode { ReadOnly, Mutation, PreviewableMutation };

}  // namespace marrow

namespace marrow::tools {

using Json = nlohmann::ordered_json;
using ToolResult = std::expected<std::string, platform::mcp::ErrorObject>;
using marrow::ClientHandle;
using marrow::SourceKind;

// What a body gets besides its arguments.
struct ToolCall {
  ClientHandle client;
  SourceKind source = SourceKind::Single;

  const tallow::Client& yt() const { return *client; }
};

// -32602 "`<key>` must not be empty, \".\" or \"..\"" for an id that would
// name no resource, or another one, once placed in a path.
std::optional<platform::mcp::ErrorObject> refuse_bad_id(std::string_view key, std::string_view id);

// Two-space pretty JSON without a trailing line feed; -32603 when the value
// cannot be written, or when a ResultCap on this thread is passed.
ToolResult json(const Json& value);

namespace detail {
// Writes through `write`, given the bytes a result may take here.
ToolResult written(const std::function<std::optional<std::string>(std::size_t limit)>& write);
}  // namespace detail

// A record (or list) as json() writes its value, straight from the record.
template <class T>
ToolResult json_of(const T& value) {
  return detail::written([&](std::size_t limit) { return tallow::json::to_pretty_within(value, limit); });
}

// -32603 "the result of `TOOL` is SIZE bytes, more than the CAP bytes a tool
// call may return here; ask for less (...)".
platform::mcp::ErrorObject result_over_cap(std::string_view tool, std::string_view size, std::size_t cap);

// While one lives on a thread, json() stops writing a result past `bytes`
// instead of building it whole: a web call's result is held and resent, and
// its account's YouTrack decides how large it would be.
class ResultCap {
 public:
  ResultCap(std::string_view tool, std::size_t bytes);
  ~ResultCap();
  ResultCap(const ResultCap&) = delete;
  ResultCap& operator=(const ResultCap&) = delete;

 private:
  friend ToolResult detail::written(const std::function<std::optional<std::string>(std::size_t)>& write);
  std::string_view tool_;
  std::size_t bytes_;
  ResultCap* outer_;
};

// {"dry_run": true, "applied": false, "tool", "args"[, "preview"]}; `args`
// is the call's argument summary as one string.
ToolResult dry_run_envelope(std::string_view tool, std::string_view args_summary,
                            const std::optional<Json>& preview = std::nullopt);

// The same for an argument record, with its summary.
template <ArgsRecord Args>
ToolResult dry_run_envelope(std::string_view tool, const Args& args, const std::optional<Json>& preview = std::nullopt) {
  const std::string summary = log_summary(args);
  return dry_run_envelope(tool, std::string_view(summary), preview);
}

struct Definition {
  std::string_view name;
  WriteMode mode = WriteMode::ReadOnly;
  std::string_view description;
  // A REST operation's ApiError::Invalid is the caller's mistake (-32602)
  // rather than a failure of the call (-32603).
  bool invalid_is_caller_error = false;
};

// A call whose arguments decoded: what the pipeline reads of the record,
// and the body bound to it.
struct PreparedCall {
  std::string summary;
  bool dry_run = false;
  std::vector<PathId> path_ids;
  std::function<ToolResult(const ToolCall&)> body;
};

using Prepare = std::expected<PreparedCall, platform::mcp::ErrorObject> (*)(Json arguments);

struct ToolEntry {
  Definition definition;
  std::shared_ptr<const Json> input_schema;
  Prepare prepare = nullptr;
};

template <class T>
concept ToolArgs = ArgsRecord<T> && requires(const T& args) {
  { args.dry_run } -> std::convertible_to<const std::optional<bool>&>;
};

namespace detail {

platform::mcp::ErrorObject decode_failure(ToolArgsError error);

template <ToolArgs Args, ToolResult (*Body)(const ToolCall&, Args)>
std::expected<PreparedCall, platform::mcp::ErrorObject> prepare(Json arguments) {
  auto decoded = decode_args<Args>(std::move(arguments));
  if (!decoded) return std::unexpected(decode_failure(std::move(decoded.error())));
  PreparedCall call;
  call.summary = log_summary(*decoded);
  call.dry_run = decoded->dry_run.value_or(false);
  call.path_ids = path_ids(*decoded);
  // Runs once: the record moves into the body.
  call.body = [args = std::move(*decoded)](const ToolCall& tool_call) mutable {
    return Body(tool_call, std::move(args));
  };
  return call;
}

}  // namespace detail

// The catalogue entry of a tool whose body takes `Args`.
template <ToolArgs Args, ToolResult (*Body)(const ToolCall&, Args)>
ToolEntry define(Definition definition) {
  return ToolEntry{definition, shared_input_schema<Args>(), &detail::prepare<Args, Body>};
}

}  // namespace marrow::tools
