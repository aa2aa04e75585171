// JSON text of request bodies and of printed answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tallow {

// Byte for byte what `dump(indent, ' ', false, error_handler_t::replace)`
// gives (compact for -1), but long strings are copied in runs: an article
// body is megabytes, which the generic serializer walks one byte at a time.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace tallow
