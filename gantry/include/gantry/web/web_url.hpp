// Query strings of the OAuth redirects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gantry::web {

// An optional key: a pair without one is an absent parameter, skipped.
using QueryPair = std::pair<std::optional<std::string>, std::string>;

// The URL with the keyed pairs added to its query, form-encoded, as the
// standard writes it; a text that is no absolute URL gets them after "?" or
// "&", each part through urlencode.
std::string append_query(std::string_view url, const std::vector<QueryPair>& pairs);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as %XX.
std::string urlencode(std::string_view text);

// application/x-www-form-urlencoded: letters, digits, "*-._" kept, space "+".
std::string form_urlencode(std::string_view text);

}  // namespace gantry::web
