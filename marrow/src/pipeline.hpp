// The frame every tool call runs in: span "tool", argument summary, client
// resolution, the dry-run rule of the tool's write mode, the timed body and
// its outcome in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "marrow/error.hpp"
#include "marrow/server.hpp"
#include "marrow/tools/log_args.hpp"
#include "platform/log/log.hpp"

namespace marrow {

inline constexpr std::string_view kServerTarget = "marrow::server";

// -32602 for `dry_run: true` on a tool that never writes.
ErrorObject read_only_dry_run(std::string_view tool);

namespace detail {

// Bodies may throw (the REST operations do); what they throw is the call's
// internal error, with the failure's own text.
template <class Body, class Args>
ToolResult run_body(Body& body, const tools::ToolCall& call, Args args) {
  try {
    return body(call, std::move(args));
  } catch (const std::exception& e) {
    return std::unexpected(error::internal_error(e));
  } catch (...) {
    return std::unexpected(error::internal_error_text("unknown error"));
  }
}

}  // namespace detail

template <tools::ToolArgs Args, class Body>
ToolResult dispatch(const MarrowServer& server, std::string_view tool, WriteMode mode, Args args,
                    const RequestContext& context, Body body) {
  namespace log = platform::log;
  log::Span span(kServerTarget, "tool", {{"name", tool}});
  const std::string summary = log_summary(args);

  auto client = server.resolve_client(context, span);
  if (!client) return std::unexpected(std::move(client.error()));

  if (tools::wants_dry_run(args)) {
    switch (mode) {
      case WriteMode::ReadOnly:
        log::info(kServerTarget, "dry-run rejected on a read-only tool", {{"args", summary}});
        return std::unexpected(read_only_dry_run(tool));
      case WriteMode::Mutation:
        log::info(kServerTarget, "tool call previewed (dry run)", {{"args", summary}});
        return tools::dry_run_envelope(tool, summary);
      case WriteMode::PreviewableMutation:
        break;  // the body previews without writing
    }
  }

  log::info(kServerTarget, "tool call started", {{"args", summary}});
  const auto start = std::chrono::steady_clock::now();
  const tools::ToolCall call{std::move(*client), server.source_kind()};
  ToolResult result = detail::run_body(body, call, std::move(args));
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

template <tools::ToolArgs Args, class Body>
ToolResult run_tool(const MarrowServer& server, std::string_view tool, Args args, const RequestContext& context,
                    Body body) {
  return dispatch(server, tool, WriteMode::ReadOnly, std::move(args), context, std::move(body));
}

template <tools::ToolArgs Args, class Body>
ToolResult run_mutation(const MarrowServer& server, std::string_view tool, Args args, const RequestContext& context,
                        Body body) {
  return dispatch(server, tool, WriteMode::Mutation, std::move(args), context, std::move(body));
}

template <tools::ToolArgs Args, class Body>
ToolResult run_previewable_mutation(const MarrowServer& server, std::string_view tool, Args args,
                                    const RequestContext& context, Body body) {
  return dispatch(server, tool, WriteMode::PreviewableMutation, std::move(args), context, std::move(body));
}

// The runner of a write mode, for the wrappers that the tool list generates.
template <WriteMode mode, tools::ToolArgs Args, class Body>
ToolResult run_in_mode(const MarrowServer& server, std::string_view tool, Args args, const RequestContext& context,
                       Body body) {
  if constexpr (mode == WriteMode::ReadOnly) return run_tool(server, tool, std::move(args), context, std::move(body));
  else if constexpr (mode == WriteMode::Mutation)
    return run_mutation(server, tool, std::move(args), context, std::move(body));
  else return run_previewable_mutation(server, tool, std::move(args), context, std::move(body));
}

}  // namespace marrow
