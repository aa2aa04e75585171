// What every tool body produces: its result text or an error value; the
// pretty JSON writer and the dry-run envelope.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mcp/jsonrpc.hpp"

namespace tallow {
class Client;
}

namespace marrow::tools {

using Json = nlohmann::ordered_json;
using ToolResult = std::expected<std::string, platform::mcp::ErrorObject>;
using ClientHandle = std::shared_ptr<const tallow::Client>;

// Where a call's client comes from. A per-account client serves a caller of
// the web service, who must not reach the files of the machine that runs it.
enum class SourceKind { Single, PerAccount };

// What a body gets besides its arguments.
struct ToolCall {
  ClientHandle client;
  SourceKind source = SourceKind::Single;

  const tallow::Client& yt() const { return *client; }
};

// -32602 "`<key>` must not be empty, \".\" or \"..\"" for an id that would
// name no resource, or another one, once placed in a path; checked before a
// body builds any path.
std::optional<platform::mcp::ErrorObject> refuse_bad_id(std::string_view key, std::string_view id);

// Two-space pretty JSON without a trailing line feed; -32603 when the value
// cannot be written.
ToolResult json(const Json& value);

// {"dry_run": true, "applied": false, "tool", "args"[, "preview"]}; `args`
// is the call's argument summary as one string.
ToolResult dry_run_envelope(std::string_view tool, std::string_view args_summary,
                            const std::optional<Json>& preview = std::nullopt);

// The same for an argument record, summarized with its log_summary.
template <class Args>
  requires requires(const Args& args) {
    { log_summary(args) } -> std::convertible_to<std::string>;
  }
ToolResult dry_run_envelope(std::string_view tool, const Args& args, const std::optional<Json>& preview = std::nullopt) {
  const std::string summary = log_summary(args);
  return dry_run_envelope(tool, std::string_view(summary), preview);
}

}  // namespace marrow::tools
