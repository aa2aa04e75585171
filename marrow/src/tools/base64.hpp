// Standard Base64 (RFC 4648 alphabet, "=" padding) for attachment bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace marrow::tools::base64 {

std::string encode(std::string_view bytes);

// Strict decoding: padding must complete the last group of four, nothing
// outside the alphabet is allowed (white space included) and the last
// symbol's unused bits must be zero. The error describes the first fault:
// "Invalid symbol <byte>, offset <n>.", "Invalid last symbol <byte>, offset
// <n>.", "Invalid input length: <n>" or "Invalid padding".
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace marrow::tools::base64
