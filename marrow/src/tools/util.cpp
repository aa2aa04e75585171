/*
 * Holds the helpers that tool bodies end with: refusing ids that would name no resource, turning
 * argument decode errors into -32602, and writing results. json, json_of and dry_run_envelope all
 * reach detail::written. That function bounds the output by the innermost ResultCap on this
 * thread, then reserves the finished text's size from the thread's working memory. ResultCaps form
 * a per-thread stack linked through outer_, so they must be destroyed in the reverse order of
 * their construction.
 */
#include "tool.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>

#include "marrow/error.hpp"
#include "platform/working_memory.hpp"
#include "tallow/client.hpp"
#include "tallow/json_text.hpp"

namespace marrow::tools {

std::optional<platform::mcp::ErrorObject> refuse_bad_id(std::string_view key, std::string_view id) {
  // Only the exact strings "", "." and ".." are refused; "..x" or "a.b" pass this check.
  if (!id.empty() && id != "." && id != "..") return std::nullopt;
  std::string message = "`";
  message.append(key).append("` must not be empty, \".\" or \"..\"");
  return error::invalid_params(std::move(message));
}

namespace detail {
platform::mcp::ErrorObject decode_failure(ToolArgsError error) { return error::invalid_params(std::move(error.message)); }
}  // namespace detail

namespace {
// Top of this thread's stack of caps; null means results are written with no limit.
thread_local ResultCap* t_cap = nullptr;
}  // namespace

// Pushes this cap; the previous top becomes outer_ and is restored when this one is destroyed.
ResultCap::ResultCap(std::string_view tool, std::size_t bytes) : tool_(tool), bytes_(bytes), outer_(t_cap) {
  t_cap = this;
}

ResultCap::~ResultCap() { t_cap = outer_; }

platform::mcp::ErrorObject result_over_cap(std::string_view tool, std::string_view size, std::size_t cap) {
  return error::internal_error_text(fmt::format(
      "the result of `{}` is {} bytes, more than the {} bytes a tool call may return here; ask for less (a "
      "narrower query, fewer items or fields)",
      tool, size, cap));
}

namespace detail {
ToolResult written(const std::function<std::optional<std::string>(std::size_t limit)>& write) {
  try {
    // For example, with a cap of 1000 a writer that would pass it returns nothing, and the error
    // reads "at least 1001 bytes", because the true size was never computed.
    const std::size_t limit = t_cap == nullptr ? std::numeric_limits<std::size_t>::max() : t_cap->bytes_;
    auto text = write(limit);
    if (!text) return std::unexpected(result_over_cap(t_cap->tool_, fmt::format("at least {}", limit + 1), limit));
    // Held until the answer is made of it; the service then charges the answer.
    if (!platform::WorkingMemory::take_here(text->size()))
      return std::unexpected(error::internal_error_text(std::string(tallow::kNoMemoryMessage)));
    return std::move(*text);
  } catch (const std::exception& e) {
    // Any exception from writing or reserving memory becomes -32603 here instead of leaving the
    // tool body.
    return std::unexpected(error::internal_error(e));
  }
}
}  // namespace detail

ToolResult json(const Json& value) {
  return detail::written([&](std::size_t limit) { return tallow::json_text_within(value, 2, limit); });
}

// Json is ordered_json, so the keys come out in the order they are set. The envelope goes through
// json(), so a ResultCap bounds it like any other result.
ToolResult dry_run_envelope(std::string_view tool, std::string_view args_summary, const std::optional<Json>& preview) {
  Json envelope = Json::object();
  envelope["dry_run"] = true;
  envelope["applied"] = false;
  envelope["tool"] = tool;
  envelope["args"] = args_summary;
  if (preview) envelope["preview"] = *preview;
  return json(envelope);
}

}  // namespace marrow::tools
