// The link tools: link types, an issue's links, and adding or removing one
// link through the source issue's link slots.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "tallow/api/links.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {
namespace {

struct LinkArgs {
  std::string issue_id;
  std::string link_type;
  std::string target_issue_id;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::issues

// Only the removal puts the target into a path (its body checks it); a new
// link sends the target in a JSON body.
MARROW_ARGS(issues, LinkArgs,
            ARG(issue_id,
                "Source issue ID, either the readable ID (e.g. `PROJ-123`) or the\n"
                "database ID.")
                .in_path(),
            ARG(link_type,
                "Link type, identified by its inward/outward command verb (e.g.\n"
                "`depends on`, `parent for`, `relates to`) or the link-type display name.\n"
                "Use `list_link_types` to discover the available verbs."),
            ARG(target_issue_id, "Target issue ID the link points to."), DRY_SHOWN);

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

ToolResult list_link_types(const ToolCall& call, NoArgs) {
  return json_of(tallow::api::list_link_types(call.yt()));
}

ToolResult list_issue_links(const ToolCall& call, IssueIdArgs args) {
  return json_of(tallow::api::list_issue_links(call.yt(), args.issue_id));
}

ToolResult link_issues(const ToolCall& call, LinkArgs args) {
  tallow::api::create_link(call.yt(), args.issue_id, args.link_type, args.target_issue_id);
  return link_result(call.yt(), args);
}

ToolResult remove_issue_link(const ToolCall& call, LinkArgs args) {
  if (auto bad = refuse_bad_id("target_issue_id", args.target_issue_id)) return std::unexpected(std::move(*bad));
  tallow::api::delete_link(call.yt(), args.issue_id, args.link_type, args.target_issue_id);
  return link_result(call.yt(), args);
}

}  // namespace

void define_link_tools(Tools& out) {
  out.push_back(define<NoArgs, &list_link_types>({"list_link_types", WriteMode::ReadOnly,
      "List the issue link types configured on the instance (e.g. Relates, Depends on), including the command-language verbs."}));
  out.push_back(define<LinkArgs, &link_issues>({"link_issues", WriteMode::Mutation,
      "Create a link from one issue to another. Identify `link_type` by its command verb (e.g. `depends on`, `parent for`, `relates to`) or the link-type display name; use `list_link_types` to discover the available verbs. Returns `linkedIssueCounts`, the source issue's per-verb link counts after the change. Inverse: `remove_issue_link`."}));
  // A verb no slot offers, or a link that is not there, is the caller's mistake.
  out.push_back(define<LinkArgs, &remove_issue_link>({.name = "remove_issue_link", .mode = WriteMode::Mutation,
      .description = "Remove an existing link from one issue to another, identified by the same `link_type` verb/name used to create it. Returns `linkedIssueCounts`, the source issue's per-verb link counts after removal, so the caller can confirm the count dropped. Both ids may be readable (e.g. `PROJ-123`) or internal. Removing a link that does not exist is an invalid-params error naming the link, distinct from an unresolvable issue id. Inverse of `link_issues`.",
      .invalid_is_caller_error = true}));
  out.push_back(define<IssueIdArgs, &list_issue_links>({"list_issue_links", WriteMode::ReadOnly,
      "List an issue's links as focused summaries: link-type name, direction, command verb, and target issue ids."}));
}

}  // namespace marrow::tools::issues
