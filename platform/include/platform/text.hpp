// Text helpers for user input and YouTrack's names: UTF-8 decoding as Unicode
// defines it, terminal display width, white space as Unicode defines it (the
// White_Space property) and ASCII-only case folding.
#pragma once

#include <cstdint>
#include <cstring>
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

namespace detail {

// Why the bytes at text[pos] (a non-ASCII lead, pos inside text) are no character.
constexpr Utf8Char utf8_fault(std::string_view text, std::size_t pos) {
  using enum Utf8Fault;
  constexpr char32_t kReplacement = 0xFFFD;
  const std::size_t left = text.size() - pos;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0xC0) return {kReplacement, 1, stray_continuation};
  if (lead < 0xC2) return {kReplacement, 1, overlong};
  if (lead >= 0xF5) return {kReplacement, 1, lead < 0xF8 ? too_large : invalid_byte};
  const std::uint8_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  for (std::uint8_t k = 1; k < need; ++k) {
    if (k == left) return {kReplacement, k, truncated};
    const unsigned char b = byte(k);
    if ((b & 0xC0) != 0x80) return {kReplacement, k, missing_continuation};
    if (k > 1) continue;
    if ((lead == 0xE0 && b < 0xA0) || (lead == 0xF0 && b < 0x90)) return {kReplacement, 1, overlong};
    if (lead == 0xED && b > 0x9F) return {kReplacement, 1, surrogate};
    if (lead == 0xF4 && b > 0x8F) return {kReplacement, 1, too_large};
  }
  return {kReplacement, need, none};  // not reached: decode_utf8 took every well-formed sequence
}

}  // namespace detail

// The character that starts at text[pos]. A fault takes the longest start of
// a well-formed sequence there (Unicode's "maximal subpart"), so a decoder
// that replaces each fault by U+FFFD agrees with ICU, browsers and Rust.
// Always inline, well-formed input first: the JSON reader calls it for every
// non-ASCII character, and a call costs more than the decoding.
[[gnu::always_inline]] constexpr Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {0xFFFD, 0, Utf8Fault::truncated};
  const std::size_t left = text.size() - pos;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  auto continues = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, Utf8Fault::none};
  if (lead >= 0xC2 && lead < 0xE0) {
    if (left >= 2 && continues(byte(1))) return {char32_t(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2, Utf8Fault::none};
  } else if (lead >= 0xE0 && lead < 0xF0) {
    // The second byte's range rules out overlong forms and surrogates.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    if (left >= 3 && byte(1) >= low && byte(1) <= high && continues(byte(2)))
      return {char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3, Utf8Fault::none};
  } else if (lead >= 0xF0 && lead < 0xF5) {
    // ... and here overlong forms and code points past U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (left >= 4 && byte(1) >= low && byte(1) <= high && continues(byte(2)) && continues(byte(3)))
      return {char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 | char32_t(byte(2) & 0x3F) << 6 |
                  (byte(3) & 0x3F),
              4, Utf8Fault::none};
  }
  return detail::utf8_fault(text, pos);
}

// Eight bytes of a text tested at once, for scanners of long texts. Each
// test sets the high bit of the bytes it finds; the lowest one set is exact.
namespace bytes8 {
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
constexpr std::uint64_t equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (ones * c);
  return (x - ones) & ~x & highs;
}
// Below 0x20: the control characters.
constexpr std::uint64_t control(std::uint64_t w) { return (w - 0x20 * ones) & ~w & highs; }
constexpr std::uint64_t non_ascii(std::uint64_t w) { return w & highs; }
}  // namespace bytes8

// "%XX" becomes its byte and, when asked, "+" a space; a "%" without two
// hex digits stays as it is. The bytes are not checked for UTF-8.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Every byte belongs to a character: no fault anywhere.
bool valid_utf8(std::string_view text);
// Each fault replaced by U+FFFD; valid text comes back as it is.
std::string lossy_utf8(std::string_view text);

// Terminal columns the UTF-8 text takes: East Asian wide and full-width
// characters count two; combining marks, format and control characters
// none; every fault one (the U+FFFD a terminal shows for it).
std::size_t display_width(std::string_view text);

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// Nothing but white space, or nothing at all.
bool is_blank(std::string_view text);

// ASCII letters lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);
// Same length and the same bytes once ASCII letters are lowered.
bool equal_ascii_nocase(std::string_view a, std::string_view b);
// Unicode full lower-casing (one character may become several) without any
// language's rules, so the result does not depend on the machine's locale.
std::string unicode_lower(std::string_view text);

}  // namespace platform::text
