// `issue get-field`: one custom field's value, as text or as a JSON document.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vorn::commands::issue::get_field {

// The value's "$type" when it is an object carrying that member as a string;
// else the empty text.
std::string value_type(const nlohmann::ordered_json& value);

}  // namespace vorn::commands::issue::get_field
