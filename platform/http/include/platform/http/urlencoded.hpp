// application/x-www-form-urlencoded decoding, for form bodies and queries.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// '+' is a space, %XX a byte (a malformed escape stays as written), bytes
// that are no UTF-8 become U+FFFD. A name given twice fails with
// "duplicate field `name`".
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> decode_urlencoded(std::string_view text);

}  // namespace platform::http
