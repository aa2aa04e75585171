// Compact JSON text of a request body.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tallow {

// Byte for byte what `dump(-1, ' ', false, error_handler_t::replace)` gives,
// but long strings are copied in runs: an article body is megabytes, which
// the generic serializer walks one byte at a time.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace tallow
