// The small YAML subset of the configuration files, over libyaml's events.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spindle::yaml {

// The pairs of a block or flow mapping, values as their raw scalar text.
// Throws std::runtime_error for syntax errors, a key given twice, a value
// that is a mapping or list, and a document that is not a mapping. An empty
// document gives no pairs.
std::vector<std::pair<std::string, std::string>> read_mapping(std::string_view text);

// One mapping of "key: value" lines, each value in a style that reads back as
// the same text (throws when the emitter refuses).
std::string write_mapping(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace spindle::yaml
