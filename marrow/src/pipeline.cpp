#include "pipeline.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "marrow/error.hpp"
#include "platform/log/log.hpp"
#include "tallow/client.hpp"
#include "tallow/errors.hpp"

namespace marrow {

namespace {

// A web call's result, which the service holds while it is sent and kept for
// resumption: any account's YouTrack decides how large it would be.
constexpr std::size_t kMaxPerAccountResultBytes = 8u * 1024 * 1024;
// What all of a web call's YouTrack answers may add up to: a listing pages on
// for as long as its pages come back full, which the instance decides.
constexpr std::uint64_t kMaxPerAccountAnswerBytes = 16u * 1024 * 1024;
// A stdio call's result is one message, read by a peer that takes messages
// of this size at most; a pretty-printed deep value can be a hundred times
// the answer it came from.
constexpr std::size_t kMaxSingleResultBytes = 64u * 1024 * 1024;

// Bodies may throw (the REST operations do); what they throw is the call's
// internal error with the failure's own text, unless the tool takes an
// invalid request to YouTrack for the caller's mistake.
tools::ToolResult run_body(const tools::Definition& tool, tools::PreparedCall& call, const tools::ToolCall& on) {
  try {
    // Checked before the body builds any path.
    for (const auto& id : call.path_ids) {
      if (auto refused = tools::refuse_bad_id(id.key, id.value)) return std::unexpected(std::move(*refused));
    }
    return call.body(on);
  } catch (const tallow::ApiError& e) {
    if (tool.invalid_is_caller_error && e.kind() == tallow::ApiError::Kind::Invalid)
      return std::unexpected(error::invalid_params(e.what()));
    return std::unexpected(error::internal_error(e));
  } catch (const std::exception& e) {
    return std::unexpected(error::internal_error(e));
  } catch (...) {
    return std::unexpected(error::internal_error_text("unknown error"));
  }
}

}  // namespace

ErrorObject read_only_dry_run(std::string_view tool) {
  return error::invalid_params(fmt::format(
      "`{}` is a read-only tool and never writes to YouTrack, so `dry_run` does not apply to it; call it without "
      "`dry_run` to get the same result. Pass `dry_run: true` to a mutating tool (e.g. `apply_command`, "
      "`update_issue`, `delete_issue`) to preview a write.",
      tool));
}

tools::ToolResult dispatch(const MarrowServer& server, const tools::Definition& tool, tools::PreparedCall call,
                           const RequestContext& context) {
  namespace log = platform::log;
  log::Span span(kServerTarget, "tool", {{"name", tool.name}});
  const std::string& summary = call.summary;

  auto client = server.resolve_client(context, span);
  if (!client) return std::unexpected(std::move(client.error()));

  if (call.dry_run) {
    switch (tool.mode) {
      case WriteMode::ReadOnly:
        log::info(kServerTarget, "dry-run rejected on a read-only tool", {{"args", summary}});
        return std::unexpected(read_only_dry_run(tool.name));
      case WriteMode::Mutation:
        log::info(kServerTarget, "tool call previewed (dry run)", {{"args", summary}});
        return tools::dry_run_envelope(tool.name, std::string_view(summary));
      case WriteMode::PreviewableMutation:
        break;  // the body previews without writing
    }
  }

  log::info(kServerTarget, "tool call started", {{"args", summary}});
  const auto start = std::chrono::steady_clock::now();
  const tools::ToolCall on{std::move(*client), server.source_kind()};
  std::optional<tallow::AnswerBudget> budget;
  if (server.source_kind() == SourceKind::PerAccount) budget.emplace(kMaxPerAccountAnswerBytes);
  const std::size_t cap_bytes =
      server.source_kind() == SourceKind::PerAccount ? kMaxPerAccountResultBytes : kMaxSingleResultBytes;
  const tools::ResultCap cap(tool.name, cap_bytes);
  tools::ToolResult result = run_body(tool, call, on);
  // Results not written as JSON are measured once built.
  if (result && result->size() > cap_bytes)
    result = std::unexpected(tools::result_over_cap(tool.name, std::to_string(result->size()), cap_bytes));
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (result) {
    log::info(kServerTarget, "tool call succeeded", {{"elapsed_ms", elapsed}});
  } else {
    log::warn(kServerTarget, "tool call failed",
              {{"elapsed_ms", elapsed}, {"error", platform::mcp::display(result.error())}});
  }
  return result;
}

}  // namespace marrow
