// The link tools: link types, an issue's links, and adding or removing one
// link through the source issue's link slots.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"
#include "tallow/api/links.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {

namespace {

// Linked issues per verb (the type's name for a slot without one), keys in
// byte order.
Json build_linked_issue_counts(const std::vector<tallow::model::IssueLinkSummary>& summaries) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& summary : summaries) {
    const std::string& key = summary.verb && !summary.verb->empty() ? *summary.verb : summary.link_type;
    counts[key] += summary.targets.size();
  }
  Json out = Json::object();
  for (const auto& [key, count] : counts) out[key] = count;
  return out;
}

// Read after the change, so the caller sees its effect.
Json linked_issue_counts(const tallow::Client& client, std::string_view issue_id) {
  return build_linked_issue_counts(tallow::api::list_issue_links(client, issue_id));
}

ToolResult link_result(const tallow::Client& client, const LinkArgs& args) {
  Json out = Json::object();
  out["ok"] = true;
  out["issue_id"] = args.issue_id;
  out["link_type"] = args.link_type;
  out["target_issue_id"] = args.target_issue_id;
  out["linkedIssueCounts"] = linked_issue_counts(client, args.issue_id);
  return json(out);
}

}  // namespace

ToolResult list_link_types(const ToolCall& call, NoArgs) {
  return json(tallow::json::to_value(tallow::api::list_link_types(call.yt())));
}

ToolResult list_issue_links(const ToolCall& call, IssueIdArgs args) {
  if (auto bad = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*bad));
  return json(tallow::json::to_value(tallow::api::list_issue_links(call.yt(), args.issue_id)));
}

ToolResult link_issues(const ToolCall& call, LinkArgs args) {
  if (auto bad = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*bad));
  tallow::api::create_link(call.yt(), args.issue_id, args.link_type, args.target_issue_id);
  return link_result(call.yt(), args);
}

ToolResult remove_issue_link(const ToolCall& call, LinkArgs args) {
  if (auto bad = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*bad));
  if (auto bad = refuse_bad_id("target_issue_id", args.target_issue_id)) return std::unexpected(std::move(*bad));
  try {
    tallow::api::delete_link(call.yt(), args.issue_id, args.link_type, args.target_issue_id);
  } catch (const tallow::ApiError& e) {
    // A verb no slot offers, or a link that is not there, is the caller's mistake.
    if (e.kind() == tallow::ApiError::Kind::Invalid) return std::unexpected(error::invalid_params(e.what()));
    throw;
  }
  return link_result(call.yt(), args);
}

}  // namespace marrow::tools::issues
