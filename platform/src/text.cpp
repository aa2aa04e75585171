/*
 * Byte-level helpers for UTF-8 text: percent decoding, validation and lossy repair, column width,
 * Unicode whitespace trimming, and ASCII and ICU lower-casing. The walks over UTF-8 step by
 * decode_utf8's length, and they use it for invalid sequences too. Validation first skips runs of
 * eight ASCII bytes through the bytes8 helpers. Trimming matches whole encoded sequences from a
 * fixed table instead of decoding. unicode_lower sizes its output with one retry.
 */
#include "platform/text.hpp"

#include <array>
#include <memory>

#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

namespace platform::text {

namespace {

// Returns -1 for anything that is not a hex digit, so the caller can keep the '%' literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it, as in "%zz" or a trailing "%4", is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For example "%4A" gives 4*16+10 = 74.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    // Only a literal plus becomes a space. An encoded "%2B" was already taken as a byte above and
    // stays '+'.
    out += plus_is_space && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= text.size() && bytes8::non_ascii(bytes8::load(text.data() + i)) == 0) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // Any other lead byte is decoded, and the first invalid sequence fails the whole text.
    const Utf8Char ch = decode_utf8(text, i);
    if (!ch.valid()) return false;
    i += ch.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    // Each invalid sequence, over as many bytes as decode_utf8 reports, is replaced by one fixed
    // three-byte replacement sequence.
    if (ch.valid()) out.append(text.substr(i, ch.length));
    else out += "\xEF\xBF\xBD";
    i += ch.length;
  }
  return out;
}

namespace {

int columns(char32_t c) {
  // C0 controls, DEL and C1 controls take no column.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c < 0x7F) return 1;
  const auto cp = static_cast<UChar32>(c);
  const auto category = u_charType(cp);
  // Marks and format characters (the zero-width space among them) join the
  // character before them, as Hangul medial vowels and final consonants do.
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
      (c >= 0x1160 && c <= 0x11FF))
    return 0;
  // Wide and fullwidth East Asian characters take two columns. Every other width class, ambiguous
  // included, takes one.
  const auto east_asian = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    // An undecodable sequence counts as one column.
    width += ch.valid() ? columns(ch.code_point) : 1;
    i += ch.length;
  }
  return width;
}

namespace {

// Every White_Space character in UTF-8. Matching whole sequences at either
// end keeps malformed or overlong bytes (which name no character) in place.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

std::string_view trim_start(std::string_view text) {
  // The table scan restarts after each cut, so a mixed run such as a tab then a no-break space is
  // fully removed. The loop ends on the first pass that cuts nothing.
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (auto blank : kWhiteSpace) {
      if (text.starts_with(blank)) {
        text.remove_prefix(blank.size());
        cut = true;
        break;
      }
    }
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (auto blank : kWhiteSpace) {
      if (text.ends_with(blank)) {
        text.remove_suffix(blank.size());
        cut = true;
        break;
      }
    }
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Trimming the start is enough: if nothing is left, the whole text was whitespace.
bool is_blank(std::string_view text) { return trim_start(text).empty(); }

namespace {
// Only A to Z change, so non-ASCII bytes pass through untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string unicode_lower(std::string_view text) {
  // Empty input returns before any ICU map is opened.
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  // Lower-casing seldom grows a text; one retry takes the exact size asked for.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                static_cast<int32_t>(text.size()), &status);
    // On overflow ICU returns the size it needs, and the second attempt gets exactly that. A
    // second overflow falls out of the loop to the throw.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  throw std::runtime_error("lower-casing did not settle on a size");
}

}  // namespace platform::text
