/*
 * Writes one custom-field value on an issue by posting a customFields body with a single entry,
 * guessing the field's $type on the first try. Each public setter builds a FieldBodyBuilder
 * closure that fixes the field name and value but leaves the type open, then passes it to
 * post_with_type_retry. When the first post is refused with status 400, discover_issue_field_type
 * reads the project's custom-field settings, finds the named field and maps its project-level
 * $type to the issue-level one. Exactly one retry is then posted with that type. Dates are parsed
 * to UTC milliseconds before any request is made.
 */
#include "tallow/api/fields.hpp"

#include <exception>

#include <fmt/format.h>

#include "tallow/api/commands.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/errors.hpp"
#include "tallow/output.hpp"

namespace tallow::api {

namespace {

// The three selections differ only in how the value comes back: by name for enum and state fields,
// by presentation for periods, and as the raw value for dates.
constexpr std::string_view name_value_path = "/api/issues/{}?fields=idReadable,customFields(name,value(name))";
constexpr std::string_view estimation_path = "/api/issues/{}?fields=idReadable,customFields(name,value(presentation))";
constexpr std::string_view date_path = "/api/issues/{}?fields=idReadable,customFields(name,value)";

// Project-level type names end in this suffix, and issue_level_type swaps it for the issue-level
// one.
constexpr std::string_view project_suffix = "ProjectCustomField";

std::string issue_path(std::string_view pattern, std::string_view issue_id) {
  // The pattern arrives as a runtime string_view, so it has to go through fmt::runtime. The issue
  // id is escaped as a single path segment before it fills the {}.
  return fmt::format(fmt::runtime(pattern), path_segment(issue_id));
}

// {"customFields": [{"name", "$type", "value"}]} with the value fixed now
// and the type chosen per attempt.
FieldBodyBuilder field_body(std::string_view field_name, Json value) {
  // Name and value are copied into the closure, so it can be called a second time on retry with
  // another type.
  return [name = std::string(field_name), value = std::move(value)](std::string_view type) {
    Json entry = Json::object();
    entry["name"] = name;
    entry["$type"] = type;
    entry["value"] = value;
    return Json{{"customFields", Json::array({std::move(entry)})}};
  };
}

// Example: "EnumProjectCustomField" has its 18-character suffix cut and becomes
// "EnumIssueCustomField". A non-string, or a name without the suffix, gives nullopt, which makes
// the caller rethrow its first error.
std::optional<std::string> issue_level_type(const Json& type) {
  if (!type.is_string()) return std::nullopt;
  const auto& text = type.get_ref<const std::string&>();
  if (!std::string_view(text).ends_with(project_suffix)) return std::nullopt;
  return text.substr(0, text.size() - project_suffix.size()) + "IssueCustomField";
}

}  // namespace

void post_with_type_retry(const Client& client, std::string_view path, const FieldBodyBuilder& build,
                          std::string_view issue_id, std::string_view field_name, std::string_view guess) {
  std::optional<std::string> discovered;
  try {
    client.post_ignore(path, build(guess));
    return;
  } catch (const ClientError& first) {
    // Only an HTTP 400 status hints at a wrong $type. Transport failures and other statuses
    // propagate unchanged.
    if (first.kind() != ClientError::Kind::Status || first.status_code() != 400) throw;
    discovered = discover_issue_field_type(client, issue_id, field_name);
    // If discovery finds nothing, or finds the type already tried, a retry would only repeat the
    // refusal, so the original error is rethrown.
    if (!discovered || *discovered == guess) throw;
  }
  // The second and last attempt; its failure replaces the first.
  client.post_ignore(path, build(*discovered));
}

std::optional<std::string> discover_issue_field_type(const Client& client, std::string_view issue_id,
                                                     std::string_view field_name) {
  // Returns nullopt when no project can be derived from the id, when the settings are not an
  // array, when no entry names the field, or when its type cannot be mapped. Only the first entry
  // with a matching name is used.
  const auto short_name = project_short_from_issue_id(issue_id);
  if (!short_name) return std::nullopt;
  try {
    const auto project = get_project(client, *short_name);
    const Json fields = client.get_json_value(
        fmt::format("/api/admin/projects/{}/customFields?fields=$type,field(name)", path_segment(project.id)));
    if (!fields.is_array()) return std::nullopt;
    // Entries without an object "field" or a string "name" are skipped rather than treated as
    // errors.
    for (const auto& element : fields) {
      if (!element.is_object()) continue;
      const auto field = element.find("field");
      if (field == element.end() || !field->is_object()) continue;
      const auto name = field->find("name");
      if (name == field->end() || !name->is_string() || name->get_ref<const std::string&>() != field_name) continue;
      const auto type = element.find("$type");
      return type == element.end() ? std::nullopt : issue_level_type(*type);
    }
  } catch (const std::exception&) {
    // If call_must_end() reports true, the exception keeps propagating. Otherwise the lookup's own
    // failure is dropped and nullopt is returned.
    if (call_must_end()) throw;
    // The first refusal is what the caller reports.
  }
  return std::nullopt;
}

void update_enum_field(const Client& client, std::string_view issue_id, std::string_view field_name,
                       std::string_view value) {
  // The single-enum guess covers the common case. Any other field type is reached through the 400
  // retry.
  post_with_type_retry(client, issue_path(name_value_path, issue_id), field_body(field_name, Json{{"name", value}}),
                       issue_id, field_name, "SingleEnumIssueCustomField");
}

void update_state(const Client& client, std::string_view issue_id, std::string_view state) {
  post_with_type_retry(client, issue_path(name_value_path, issue_id), field_body("State", Json{{"name", state}}),
                       issue_id, "State", "StateIssueCustomField");
}

void update_estimation(const Client& client, std::string_view issue_id, std::uint32_t minutes) {
  Json period = Json::object();
  // The period is sent as presentation text in minutes; for example, 90 becomes "90m".
  period["presentation"] = fmt::format("{}m", minutes);
  period["$type"] = "PeriodValue";
  post_with_type_retry(client, issue_path(estimation_path, issue_id), field_body("Estimation", std::move(period)),
                       issue_id, "Estimation", "PeriodIssueCustomField");
}

void clear_custom_field(const Client& client, std::string_view issue_id, std::string_view field_name) {
  // A null value clears the field, whatever its type turns out to be after the retry.
  post_with_type_retry(client, issue_path(name_value_path, issue_id), field_body(field_name, nullptr), issue_id,
                       field_name, "SingleEnumIssueCustomField");
}

void set_date_field(const Client& client, std::string_view issue_id, std::string_view field_name,
                    std::string_view date) {
  // The date is parsed before any request, so a bad date never reaches the network. The
  // milliseconds themselves become the JSON value.
  const auto millis = output::parse_ymd_to_ms_utc(date);
  if (!millis) raise(ApiError::invalid(millis.error()));
  const std::string path = issue_path(date_path, issue_id);
  // Only the post and its retry are wrapped in as_api_error. The invalid-date error above is
  // raised directly.
  as_api_error([&] {
    post_with_type_retry(client, path, field_body(field_name, *millis), issue_id, field_name, "DateIssueCustomField");
  });
}

}  // namespace tallow::api
