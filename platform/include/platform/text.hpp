// Text helpers for user input and YouTrack's names: UTF-8 decoding as Unicode
// defines it, terminal display width, white space as Unicode defines it (the
// White_Space property) and ASCII-only case folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// Why the bytes at a position are no character.
enum class Utf8Fault : std::uint8_t {
  none,
  stray_continuation,    // a continuation byte where a character should begin
  invalid_byte,          // 0xF8..0xFF, never part of UTF-8
  overlong,              // a longer form than the code point needs (0xC0, 0xC1, 0xE0 0x80.., 0xF0 0x80..)
  surrogate,             // U+D800..U+DFFF (0xED 0xA0..)
  too_large,             // past U+10FFFF (0xF4 0x90.., 0xF5..0xF7)
  missing_continuation,  // a byte that is no continuation byte cuts the sequence short
  truncated,             // the text ends inside the sequence
};

struct Utf8Char {
  char32_t code_point;  // U+FFFD when the bytes are no character
  std::uint8_t length;  // bytes taken; for a fault, what one U+FFFD stands for (at least 1)
  Utf8Fault fault;
  constexpr bool valid() const { return fault == Utf8Fault::none; }
};

// The character that starts at text[pos]. A fault takes the longest start of
// a well-formed sequence there (Unicode's "maximal subpart"), so a decoder
// that replaces each fault by U+FFFD agrees with ICU, browsers and Rust.
// Inline because the JSON reader calls it for every non-ASCII byte.
constexpr Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  using enum Utf8Fault;
  constexpr char32_t kReplacement = 0xFFFD;
  if (pos >= text.size()) return {kReplacement, 0, truncated};
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, none};
  std::uint8_t need;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // where the second byte may lie
  Utf8Fault outside = overlong;           // the fault of a second byte outside it
  if (lead < 0xC0) return {kReplacement, 1, stray_continuation};
  if (lead < 0xC2) return {kReplacement, 1, overlong};
  if (lead < 0xE0) {
    need = 2, cp = lead & 0x1F;
  } else if (lead < 0xF0) {
    need = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F, outside = surrogate;
  } else if (lead < 0xF5) {
    need = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F, outside = too_large;
  } else {
    return {kReplacement, 1, lead < 0xF8 ? too_large : invalid_byte};
  }
  const std::size_t left = text.size() - pos;
  for (std::uint8_t k = 1; k < need; ++k) {
    if (k == left) return {kReplacement, k, truncated};
    const unsigned char b = byte(k);
    if (b < 0x80 || b > 0xBF) return {kReplacement, k, missing_continuation};
    if (k == 1 && (b < low || b > high)) return {kReplacement, 1, outside};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, none};
}

// Every byte belongs to a character: no fault anywhere.
bool valid_utf8(std::string_view text);
// Each fault replaced by U+FFFD; valid text comes back as it is.
std::string lossy_utf8(std::string_view text);

// Terminal columns the UTF-8 text takes: East Asian wide and full-width
// characters count two; combining marks, format and control characters
// none; every fault one (the U+FFFD a terminal shows for it).
std::size_t display_width(std::string_view text);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// Nothing but white space, or nothing at all.
bool is_blank(std::string_view text);

// ASCII letters lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);
// Same length and the same bytes once ASCII letters are lowered.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace platform::text
