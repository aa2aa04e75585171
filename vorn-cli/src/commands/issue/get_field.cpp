/*
 * Fetches an issue's custom fields and picks the one named by the argument. It prints that field's
 * display text, or with --json an object holding the name, the text (null when the value is null),
 * the value's "$type" and the raw value tree.
 */
#include "commands/issue/get_field.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/output.hpp"

namespace vorn::commands::issue::get_field {

// Non-objects, and objects without a string "$type", give empty text, so "type" in the JSON output
// is always a string.
std::string value_type(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return {};
  const auto type = value.find("$type");
  if (type == value.end() || !type->is_string()) return {};
  return type->get<std::string>();
}

void run(const spindle::Config& config, const IssueGetFieldArgs& args) {
  const auto client = config.client();
  const auto fields = platform::with_context(
      "fetch custom fields", [&] { return tallow::api::list_issue_custom_fields(client, args.issue_id); });
  // Names compare exactly; when a name repeats, the first field wins.
  const auto found = std::ranges::find(fields, args.field, &tallow::model::CustomField::name);
  if (found == fields.end()) {
    throw std::runtime_error(fmt::format("custom field '{}' not found on {}", args.field, args.issue_id));
  }
  const std::string text = tallow::output::custom_field_value_presentation(*found);
  if (!args.json) {
    print_line(text);
    return;
  }
  Json document = Json::object();
  document["field"] = found->name;
  // A null value stays null here instead of taking the presentation text.
  document["value"] = found->value.is_null() ? Json(nullptr) : Json(text);
  // The tree is copied out first so value_type can read it before it is moved into the document.
  Json raw = found->value.tree();
  document["type"] = value_type(raw);
  document["raw"] = std::move(raw);
  print_json(document);
}

}  // namespace vorn::commands::issue::get_field
