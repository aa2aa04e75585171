// `issue link` and `issue unlink`: a link made or removed by applying the
// link type's verb to the source issue in the command language.
#include "commands/issue/link.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/api/links.hpp"
#include "tallow/model/link.hpp"

namespace vorn::commands::issue::link {

namespace {

using platform::text::equal_ascii_nocase;

// A missing or empty verb never matches, whatever is wanted.
bool matches(const std::optional<std::string>& verb, std::string_view wanted) {
  return verb && !verb->empty() && equal_ascii_nocase(*verb, wanted);
}

}  // namespace

std::expected<std::string, std::string> resolve_link_verb(std::string_view link_type,
                                                          const std::vector<tallow::model::IssueLinkType>& types) {
  // The trimmed name is used for matching, but the error message quotes the name exactly as the
  // user gave it.
  const std::string_view wanted = platform::text::trim(link_type);
  if (wanted.empty()) return std::unexpected(std::string("link type must not be empty"));

  // Verbs are searched before names across all types. The first type in list order wins, and a
  // type's outward verb is checked before its inward one.
  for (const auto& type : types) {
    if (matches(type.source_to_target, wanted)) return *type.source_to_target;
    if (matches(type.target_to_source, wanted)) return *type.target_to_source;
  }
  // A name match returns that type's outward verb. If it has none, the lower-cased name is used as
  // the verb.
  for (const auto& type : types) {
    if (!equal_ascii_nocase(type.name, wanted)) continue;
    if (type.source_to_target && !type.source_to_target->empty()) return *type.source_to_target;
    return platform::text::unicode_lower(type.name);
  }

  // The error lists each distinct outward verb once, in sorted order, or "(none)" when no type has
  // one.
  std::vector<std::string> outward;
  for (const auto& type : types) {
    if (type.source_to_target && !type.source_to_target->empty()) outward.push_back(*type.source_to_target);
  }
  std::sort(outward.begin(), outward.end());
  // std::unique only removes adjacent duplicates, which is why the list is sorted first.
  outward.erase(std::unique(outward.begin(), outward.end()), outward.end());
  return std::unexpected(fmt::format("link type '{}' not found; available: {}", link_type,
                                     outward.empty() ? std::string("(none)") : join_words(outward, ", ")));
}

void run_link_inner(const spindle::Config& config, const IssueLinkArgs& args, bool remove) {
  const auto client = config.client();
  // The link types are fetched on every run, before anything changes, so an unknown link type
  // fails without applying anything.
  const auto types = platform::with_context("fetch /api/issueLinkTypes to resolve link-type verb",
                                            [&] { return tallow::api::list_link_types(client); });
  const auto verb = resolve_link_verb(args.link_type, types);
  if (!verb) throw std::runtime_error(verb.error());

  // For example, verb "depends on" and target X-2 give "depends on X-2", or "remove depends on
  // X-2" for unlink.
  const std::string command =
      remove ? fmt::format("remove {} {}", *verb, args.target_id) : fmt::format("{} {}", *verb, args.target_id);
  // In dry-run mode the type lookup and verb resolution still happen; only applying the command is
  // skipped.
  if (!dry_run()) {
    platform::with_context(fmt::format("apply `{}` to {}", command, args.issue_id),
                           [&] { tallow::api::apply_command_one(client, command, args.issue_id); });
  }

  // The JSON envelope is emitted in dry-run mode as well, with the resolved verb and the command
  // text. It returns before any text message is printed.
  if (args.json) {
    Json e = envelope(args.issue_id, remove ? "unlink" : "link");
    e["link_type"] = args.link_type;
    e["verb"] = *verb;
    e["command"] = command;
    e["target"] = args.target_id;
    finish(std::move(e));
    return;
  }
  if (dry_run()) {
    say(fmt::format("DRY-RUN: would {} {} with `{}`.", remove ? "unlink" : "link", args.issue_id, command));
  } else {
    say(fmt::format("{} {} {} {}.", remove ? "Unlinked" : "Linked", args.issue_id, *verb, args.target_id));
  }
}

}  // namespace vorn::commands::issue::link
