// Custom-field writes. The usual `$type` of a write is guessed; only when
// YouTrack refuses it with HTTP 400 is the field's real kind looked up in
// the project's settings and the write sent once more.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tallow/client.hpp"

namespace tallow::api {

// The whole JSON body of one custom-field write for a given `$type`.
using FieldBodyBuilder = std::function<Json(std::string_view type)>;

// POSTs the body built for `guess`; after a 400 only, a discovered type that
// differs from the guess is tried once more and its outcome returned. Every
// other failure, and the 400 when nothing better is found, is thrown as the
// first ClientError.
void post_with_type_retry(const Client& client, std::string_view path, const FieldBodyBuilder& build,
                          std::string_view issue_id, std::string_view field_name, std::string_view guess);

// The issue-level `$type` of the field in the issue's project ("...Project
// CustomField" becomes "...IssueCustomField"), or nothing. Never throws.
std::optional<std::string> discover_issue_field_type(const Client& client, std::string_view issue_id,
                                                     std::string_view field_name);

// A single-value enum field set to the named value.
void update_enum_field(const Client& client, std::string_view issue_id, std::string_view field_name,
                       std::string_view value);
// The field "State" set to the named state.
void update_state(const Client& client, std::string_view issue_id, std::string_view state);
// The field "Estimation" set to the period "<minutes>m".
void update_estimation(const Client& client, std::string_view issue_id, std::uint32_t minutes);
// The field set to no value (JSON null).
void clear_custom_field(const Client& client, std::string_view issue_id, std::string_view field_name);
// A date field set to UTC midnight of a YYYY-MM-DD text; any other text is
// ApiError::Invalid before a request. Failures are ApiError.
void set_date_field(const Client& client, std::string_view issue_id, std::string_view field_name,
                    std::string_view date);

}  // namespace tallow::api
