// The link type a user names, matched against the instance's link types.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::model {
struct IssueLinkType;
}

namespace vorn::commands::issue::link {

// The command-language verb for the link type: an outward or inward verb of
// any type first, else a type's name (giving its outward verb, or the name
// lower-cased). Trimmed, ASCII letters compared without case; the error is
// the message to show.
std::expected<std::string, std::string> resolve_link_verb(std::string_view link_type,
                                                          const std::vector<tallow::model::IssueLinkType>& types);

}  // namespace vorn::commands::issue::link
