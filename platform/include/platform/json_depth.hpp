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

// A parsed value costs about 100 bytes whatever its text, so a body of many
// small values ("[{},{},...]") weighs far more as a tree than as bytes. A
// request or message of ours holds a few hundred values; one long string
// (an attachment's base64) is one value.
inline constexpr std::size_t max_values = 65536;

// Whether the text holds more than limit values (keys not counted), by the
// same kind of pass over the bytes.
bool holds_more_values(std::string_view text, std::size_t limit = max_values);

// The ordered tree finds a key by a linear search, so an object of many keys
// costs quadratic time to build and to look into. Objects of ours and of
// YouTrack hold tens of members.
inline constexpr std::size_t max_members = 4096;

// Whether one object holds more than limit members, by the same kind of
// pass. Its memory grows with the nesting, so bound that first.
bool holds_wider_object(std::string_view text, std::size_t limit = max_members);

}  // namespace platform::json
