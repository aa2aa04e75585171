/*
 * Sets a named field of an issue to a text built by joining the value words, through one update
 * call. It then reports the field and value as JSON or as text. Under dry run only the report is
 * made.
 */
#include <stdexcept>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "tallow/api/fields.hpp"

namespace vorn::commands::issue::set_field {

void run(const spindle::Config& config, const IssueSetFieldArgs& args) {
  const auto client = config.client();
  // Blank input is refused, but what is sent and shown is the text untrimmed.
  const std::string value = join_words(args.value);
  // The value is checked before the field name, so when both are blank the error names the value.
  if (platform::text::is_blank(value)) throw std::runtime_error("value is required");
  if (platform::text::is_blank(args.field)) throw std::runtime_error("field name is required");

  // Skipped under dry run; the outputs below differ only in the DRY-RUN wording.
  if (!dry_run()) {
    platform::with_context(fmt::format("set {} on {}", args.field, args.issue_id), [&] {
      tallow::api::update_enum_field(client, args.issue_id, args.field, value);
    });
  }
  if (args.json) {
    Json out = envelope(args.issue_id, "set-field");
    out["field"] = args.field;
    out["value"] = value;
    finish(std::move(out));
  } else if (dry_run()) {
    say(fmt::format("DRY-RUN: would set {} on {} to {}.", args.field, args.issue_id, value));
  } else {
    say(fmt::format("{} updated for {} -> {}.", args.field, args.issue_id, value));
  }
}

}  // namespace vorn::commands::issue::set_field
