// How deep JSON text nests, found by one pass over the bytes before any
// parser builds a tree: every walk of a parsed tree (copy, dump, compare, our
// own readers) recurses once per level, so outside text deeper than a fixed
// bound is refused while it is still bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::json {

// Deeper than any request or message of ours needs.
inline constexpr std::size_t max_depth = 256;

// Whether objects and arrays together nest deeper than limit. Brackets inside
// strings (escapes included) do not count.
bool nests_deeper(std::string_view text, std::size_t limit = max_depth);

}  // namespace platform::json
