/*
 * Clears one custom field on an issue, or skips the request in a dry run. It then reports either a
 * JSON envelope with a null value or a status line.
 */
#include <stdexcept>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "tallow/api/fields.hpp"

namespace vorn::commands::issue::clear_field {

void run(const spindle::Config& config, const IssueClearFieldArgs& args) {
  const auto client = config.client();
  if (platform::text::is_blank(args.field)) throw std::runtime_error("field name is required");

  if (!dry_run()) {
    platform::with_context(fmt::format("clear {} on {}", args.field, args.issue_id),
                           [&] { tallow::api::clear_custom_field(client, args.issue_id, args.field); });
  }
  // With --json the same envelope is printed whether or not the request was sent.
  if (args.json) {
    Json out = envelope(args.issue_id, "clear-field");
    out["field"] = args.field;
    out["value"] = nullptr;
    finish(std::move(out));
  } else if (dry_run()) {
    say(fmt::format("DRY-RUN: would clear {} on {}.", args.field, args.issue_id));
  } else {
    say(fmt::format("{} cleared for {}.", args.field, args.issue_id));
  }
}

}  // namespace vorn::commands::issue::clear_field
