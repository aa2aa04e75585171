/*
 * Parses JSON text by hand, with pos_ as the cursor, into typed scalars, into nlohmann
 * ordered_json trees, or into compact JSON text, and every error message carries a line and
 * column. Callers drive containers through paired enter_, next_ and leave_ calls. skip_value,
 * read_value and read_raw recurse through those same calls, so all three apply one grammar, one
 * depth limit and one set of string checks. Trees and key indexes report estimated memory to
 * charge. The describe_ helpers word found values for "invalid type" messages, and the value_ and
 * null_as_ tree functions repeat the streaming reader's messages.
 */
#include "tallow/json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "platform/json_depth.hpp"
#include "platform/text.hpp"
#include "tallow/json_text.hpp"

namespace tallow::json {

namespace detail {
// Every reader error ends here as a thrown Failure carrying the complete message.
void fail(std::string message) { throw Failure{std::move(message)}; }
}  // namespace detail

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Code points that would let a quoted value steer a terminal or hide text.
bool needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0xad || cp == 0x61c ||
         (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) ||
         (cp >= 0x2060 && cp <= 0x206f) || cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb);
}

// Encodes one code point as UTF-8 in one to four bytes. parse_escape only passes values up to
// 0x10FFFF that are not surrogates; for example, 0x1f600 takes four bytes.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xc0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xe0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(char(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(char(0xf0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(char(0x80 | (cp & 0x3f)));
  }
}

// True when none of the eight bytes is a quote, a backslash, a control
// character or part of a multi-byte sequence.
bool plain_ascii8(const unsigned char* p) {
  namespace b8 = platform::text::bytes8;
  const std::uint64_t w = b8::load(reinterpret_cast<const char*>(p));
  return (b8::non_ascii(w) | b8::control(w) | b8::equal(w, '"') | b8::equal(w, '\\')) == 0;
}

// Where the string that `pos` is inside of ends (its closing quote), or npos.
// Escapes never make a text longer, so the raw length bounds the decoded one.
std::size_t closing_quote(std::string_view text, std::size_t pos) {
  namespace b8 = platform::text::bytes8;
  while (pos < text.size()) {
    if (pos + 8 <= text.size()) {
      const std::uint64_t w = b8::load(text.data() + pos);
      if ((b8::equal(w, '"') | b8::equal(w, '\\')) == 0) {
        pos += 8;
        continue;
      }
    }
    if (text[pos] == '"') return pos;
    // A backslash skips the next byte as well, so an escaped quote is never taken as the end.
    pos += text[pos] == '\\' ? 2 : 1;
  }
  return std::string_view::npos;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

// Integers print in decimal; floats go through describe_float, so 2.5 prints as floating point
// `2.5`.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::unsigned_int: return fmt::format("integer `{}`", n.u);
    case Number::signed_int: return fmt::format("integer `{}`", n.i);
    default: return describe_float(n.f);
  }
}

}  // namespace

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  // Nine extra bytes: the eight-byte prefix and the closing quote.
  out.reserve(text.size() + 9);
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = platform::text::decode_utf8(text, i);
    if (!ch.valid()) {  // not reachable for decoded text; keep the byte visible
      out += fmt::format("\\x{:02x}", bytes[i]);
      ++i;
      continue;
    }
    const std::size_t len = ch.length;
    const char32_t cp = ch.code_point;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_escape(cp)) {
          out += fmt::format("\\u{{{:x}}}", std::uint32_t(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// The shortest digits that read back as the same double, laid out as
// Rust's ryu does: 3.5, 100.0, 1e20, 1.5e-7, 0.001.
std::string describe_float(double value) {
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that round-trip, so 100.0 comes out as
  // 1e+02 and 3.5 as 3.5e+00.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, std::size_t(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  // digits holds the significant digits with the decimal point removed.
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // from_chars rejects a leading plus sign, so it is skipped here; a minus sign is parsed
  // normally.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = int(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point
  const int k = kk - length;  // exponent of the last digit
  // For 100: digits is "1", exp10 is 2, kk is 3 and k is 2, giving "1" + "00" + ".0" = 100.0.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(std::size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, std::size_t(kk));
    out.push_back('.');
    out += digits.substr(std::size_t(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(std::size_t(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits.substr(0, 1);
    out.push_back('.');
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return "floating point `" + out + "`";
}

// Describes a parsed tree value in the same words invalid_type uses for raw text, so both paths
// give identical messages.
std::string describe(const nlohmann::ordered_json& value) {
  using V = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case V::null: return "null";
    case V::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case V::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case V::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case V::number_float: return describe_float(value.get<double>());
    case V::string: return describe_string(value.get_ref<const std::string&>());
    case V::array: return "sequence";
    default: return "map";
  }
}

// ---- positions and failures ----

TextReader::Position TextReader::position_of(std::size_t index) const {
  index = std::min(index, text_.size());
  std::string_view before = text_.substr(0, index);
  auto nl = before.rfind('\n');
  std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1 + std::size_t(std::count(before.begin(), before.begin() + std::ptrdiff_t(line_start), '\n'));
  return {line, index - line_start};
}

void TextReader::error_at(std::string message, std::size_t index) const {
  auto p = position_of(index);
  detail::fail(fmt::format("{} at line {} column {}", message, p.line, p.column));
}

void TextReader::peek_error(std::string message) const {
  // Points one past pos_, which makes the column 1-based for the byte at pos_.
  error_at(std::move(message), std::min(text_.size(), pos_ + 1));
}

void TextReader::fail_here(std::string message) const { error(std::move(message)); }

void TextReader::over_budget() const { error("memory limit exceeded"); }

void TextReader::duplicate_field(std::string_view key) {
  std::string message = fmt::format("duplicate field `{}`", key);
  // Whitespace is skipped first so the reported position is that of the token after the key.
  skip_ws();
  error(std::move(message));
}

void TextReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

char TextReader::peek_value() {
  skip_ws();
  if (pos_ >= text_.size()) peek_error("EOF while parsing a value");
  return text_[pos_];
}

void TextReader::expect_end() {
  skip_ws();
  if (pos_ < text_.size()) peek_error("trailing characters");
}

void TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    // Each byte is consumed before it is compared, so a mismatch reports the position just past
    // the wrong byte.
    if (pos_ >= text_.size()) error("EOF while parsing a value");
    char c = text_[pos_++];
    if (c != expected) error("expected ident");
  }
}

void TextReader::invalid_type(std::string_view expected) {
  // Scalars are consumed so the message can describe their value and the position lands after
  // them; containers are only named, as sequence or map.
  char c = peek_value();
  std::string found;
  switch (c) {
    case 'n': ++pos_; read_ident("ull"); found = "null"; break;
    case 't': ++pos_; read_ident("rue"); found = "boolean `true`"; break;
    case 'f': ++pos_; read_ident("alse"); found = "boolean `false`"; break;
    case '"': {
      ++pos_;
      std::string s;
      parse_string(s);
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(read_number());
      } else {
        // peek_error throws, so found is always set once the switch ends.
        peek_error("expected value");
      }
  }
  error(invalid_type_text(found, expected));
}

void TextReader::invalid_value(const std::string& found, std::string_view expected) {
  error(fmt::format("invalid value: {}, expected {}", found, expected));
}

void TextReader::enter() {
  // remaining_depth_ counts down once per nested container; reaching zero fails before the bracket
  // is consumed.
  if (--remaining_depth_ == 0) peek_error("recursion limit exceeded");
}

// ---- scalars ----

bool TextReader::read_null() {
  if (peek_value() != 'n') return false;
  ++pos_;
  read_ident("ull");
  return true;
}

std::string TextReader::read_string(std::string_view expected) {
  std::string out;
  read_string_into(out, expected);
  return out;
}

void TextReader::read_string_into(std::string& out, std::string_view expected) {
  // invalid_type throws, so past this line a quote is at pos_.
  if (peek_value() != '"') invalid_type(expected);
  ++pos_;
  out.clear();
  parse_string(out);
  // The decoded length is charged against the memory budget.
  charge(out.size());
}

bool TextReader::read_bool(std::string_view expected) {
  char c = peek_value();
  if (c == 't') {
    ++pos_;
    read_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++pos_;
    read_ident("alse");
    return false;
  }
  invalid_type(expected);
}

std::int64_t TextReader::read_i64(std::string_view expected) {
  char c = peek_value();
  if (c != '-' && !is_digit(c)) invalid_type(expected);
  Number n = read_number();
  switch (n.kind) {
    case Number::unsigned_int:
      // Values above the int64 maximum, such as 9223372036854775808, are reported as a wrong value
      // rather than a wrong type.
      if (n.u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        invalid_value(describe_number(n), expected);
      }
      return std::int64_t(n.u);
    case Number::signed_int: return n.i;
    default: error(invalid_type_text(describe_number(n), expected));
  }
}

std::uint32_t TextReader::read_u32(std::string_view expected) {
  char c = peek_value();
  if (c != '-' && !is_digit(c)) invalid_type(expected);
  Number n = read_number();
  switch (n.kind) {
    case Number::unsigned_int:
      if (n.u > std::numeric_limits<std::uint32_t>::max()) invalid_value(describe_number(n), expected);
      return std::uint32_t(n.u);
    // A negative integer such as -1 is a wrong value for u32, while a float is a wrong type.
    // invalid_value throws, so control never falls through to the next case.
    case Number::signed_int: invalid_value(describe_number(n), expected);
    default: error(invalid_type_text(describe_number(n), expected));
  }
}

// Advances pos_ over one number following the JSON grammar and returns where the number began; a
// fraction or exponent clears integral. The caller must already have peeked a minus sign or a
// digit at pos_.
std::size_t TextReader::scan_number(bool& integral) {
  std::size_t start = pos_;
  integral = true;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size()) error("EOF while parsing a value");
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero may not be followed by another digit, as in 01.
    if (pos_ < text_.size() && is_digit(text_[pos_])) peek_error("invalid number");
  } else if (is_digit(text_[pos_])) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    // Reached for a minus sign followed by a non-digit; the position moves past the bad byte.
    ++pos_;
    error("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= text_.size()) error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
      ++pos_;
      error("invalid number");
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
      ++pos_;
      error("invalid number");
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  return start;
}

Number TextReader::read_number() {
  bool integral = true;
  std::size_t start = scan_number(integral);
  std::string_view token = text_.substr(start, pos_ - start);
  // The token is never empty, since scan_number consumed at least one digit.
  bool negative = token.front() == '-';
  if (integral) {
    std::uint64_t magnitude = 0;
    auto digits = token.substr(negative ? 1 : 0);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc{}) {
      if (!negative) return {Number::unsigned_int, magnitude, 0, 0};
      constexpr std::uint64_t limit = std::uint64_t(1) << 63;
      // Negative magnitudes up to 2^63 fit in int64, and 2^63 itself maps to the int64 minimum. A
      // magnitude of 0 (that is, -0) falls through and becomes the double -0.0, as do integers too
      // large for uint64.
      if (magnitude != 0 && magnitude <= limit) {
        return {Number::signed_int, 0, magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                                          : -std::int64_t(magnitude), 0};
      }
    }
  }
  double value = 0;
  // Integers that did not fit above are read here as doubles; for example, 18446744073709551616
  // gives about 1.8446744073709552e19.
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first
    // significant digit; underflow reads as zero.
    auto mant_end = token.find_first_of("eE");
    auto mantissa = token.substr(negative ? 1 : 0, mant_end == std::string_view::npos ? std::string_view::npos
                                                                                       : mant_end - (negative ? 1 : 0));
    long long e10 = 0;
    auto dot = mantissa.find('.');
    auto int_part = mantissa.substr(0, dot);
    auto first = int_part.find_first_not_of('0');
    if (first != std::string_view::npos) {
      // For example, in 123.4 the first nonzero digit sits at exponent 2.
      e10 = static_cast<long long>(int_part.size() - first) - 1;
    } else if (dot != std::string_view::npos) {
      auto frac = mantissa.substr(dot + 1);
      auto nz = frac.find_first_not_of('0');
      // For example, 0.0001 has exponent -4, and a mantissa of all zeros counts as -1.
      e10 = nz == std::string_view::npos ? -1 : -static_cast<long long>(nz) - 1;
    }
    if (mant_end != std::string_view::npos) {
      auto exp = token.substr(mant_end + 1);
      bool eneg = !exp.empty() && exp.front() == '-';
      if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
      long long ev = 0;
      for (char c : exp) {
        // Clamped so that a huge written exponent cannot overflow ev.
        ev = std::min<long long>(ev * 10 + (c - '0'), 1'000'000'000LL);
      }
      e10 += eneg ? -ev : ev;
    }
    // For example, 1e400 gives e10 of 400 and fails, while 1e-400 gives -400 and reads as zero.
    if (e10 > 0) error("number out of range");
    // Set explicitly because from_chars leaves value unchanged when out of range; the sign is
    // kept.
    value = negative ? -0.0 : 0.0;
  }
  return {Number::floating, 0, 0, value};
}

// ---- strings ----

// One scanner for reading and skipping, so both apply the same checks; when
// skipping, escapes are still decoded (to check them) but nothing is kept.
template <bool Keep>
void TextReader::scan_string(std::string& out) {
  // start marks the first byte not yet appended to out. Plain bytes are appended in one run,
  // either at the closing quote or just before each escape.
  std::size_t start = pos_;
  [[maybe_unused]] bool sized = false;
  const std::size_t n = text_.size();
  auto bytes = reinterpret_cast<const unsigned char*>(text_.data());
  for (;;) {
    // Eight plain ASCII bytes at a time: long texts are mostly those.
    while (pos_ + 8 <= n && plain_ascii8(bytes + pos_)) pos_ += 8;
    if (pos_ >= n) {
      error("EOF while parsing a string");
    }
    unsigned char c = bytes[pos_];
    if (c == '"') {
      if constexpr (Keep) out.append(text_.data() + start, pos_ - start);
      ++pos_;
      return;
    }
    if (c == '\\') {
      if constexpr (Keep) {
        if (!sized) {
          // One allocation for a long text with escapes, not one per doubling.
          sized = true;
          const std::size_t end = closing_quote(text_, pos_);
          if (end != std::string_view::npos) out.reserve(out.size() + (end - start));
        }
        out.append(text_.data() + start, pos_ - start);
      }
      ++pos_;
      // When skipping, out receives only the current escape's decoded bytes, so it never holds
      // more than one code point.
      if constexpr (!Keep) out.clear();
      parse_escape(out);
      start = pos_;
    } else if (c < 0x20) {
      ++pos_;
      error("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (c < 0x80) {
      ++pos_;
    } else {
      // Multi-byte UTF-8 is validated one sequence at a time; an invalid sequence fails one byte
      // past its start.
      const auto ch = platform::text::decode_utf8(text_, pos_);
      if (!ch.valid()) {
        ++pos_;
        error("invalid unicode code point");
      }
      pos_ += ch.length;
    }
  }
}

void TextReader::parse_string(std::string& out) { scan_string<true>(out); }

// A plain ASCII key with no escape is returned as a view into text_, with no copy. Otherwise the
// prefix scanned so far is copied into key_scratch_ and parse_string appends the rest. The
// returned view then stays valid only until the next key that needs the scratch buffer.
std::string_view TextReader::parse_key() {
  std::size_t start = pos_;
  const std::size_t n = text_.size();
  auto bytes = reinterpret_cast<const unsigned char*>(text_.data());
  while (pos_ < n) {
    unsigned char c = bytes[pos_];
    if (c == '"') {
      ++pos_;
      return text_.substr(start, pos_ - 1 - start);
    }
    // Stops at the first byte that needs full checking; pos_ stays on it so parse_string starts
    // there.
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++pos_;
  }
  key_scratch_.assign(text_.data() + start, pos_ - start);
  parse_string(key_scratch_);
  return key_scratch_;
}

std::uint16_t TextReader::parse_hex4() {
  std::uint16_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) error("EOF while parsing a string");
    char c = text_[pos_++];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else error("invalid escape");
    // For example, 00e9 gives 0xe9; the result is at most 0xffff.
    v = std::uint16_t(v * 16 + d);
  }
  return v;
}

void TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) error("EOF while parsing a string");
  char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: error("invalid escape");
  }
  char32_t cp = parse_hex4();
  if (cp >= 0xdc00 && cp <= 0xdfff) error("lone leading surrogate in hex escape");
  if (cp >= 0xd800 && cp <= 0xdbff) {
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      if (pos_ < text_.size()) ++pos_;
      error("unexpected end of hex escape");
    }
    pos_ += 2;
    char32_t low = parse_hex4();
    if (low < 0xdc00 || low > 0xdfff) error("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
  }
  append_utf8(out, cp);
}

void TextReader::skip_string() {
  std::string sink;
  scan_string<false>(sink);
}

// ---- containers ----

void TextReader::enter_object() {
  enter();
  ++pos_;
  // first_ is a single flag shared by all nesting levels. The leave calls set it to false, so
  // after a nested container closes, its parent expects a comma before the next entry.
  first_ = true;
}

bool TextReader::next_key(std::string_view& key) {
  skip_ws();
  if (pos_ >= text_.size()) peek_error("EOF while parsing an object");
  char c = text_[pos_];
  // The '}' is left in place for leave_object to consume.
  if (c == '}') return false;
  if (first_) {
    first_ = false;
  } else if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) peek_error("EOF while parsing a value");
    c = text_[pos_];
  } else {
    peek_error("expected `,` or `}`");
  }
  if (c == '"') {
    ++pos_;
    key = parse_key();
    return true;
  }
  // A closing brace right after a comma is a trailing comma.
  if (c == '}') peek_error("trailing comma");
  peek_error("key must be a string");
}

void TextReader::value_follows() {
  skip_ws();
  if (pos_ >= text_.size()) peek_error("EOF while parsing an object");
  if (text_[pos_] != ':') peek_error("expected `:`");
  ++pos_;
}

void TextReader::leave_object() {
  skip_ws();
  // Requires that next_key has just returned false, so the byte after the whitespace is the '}'.
  ++pos_;  // the '}' that next_key() stopped at
  leave();
  first_ = false;
}

void TextReader::enter_array() {
  enter();
  ++pos_;
  first_ = true;
}

bool TextReader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) peek_error("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') return false;
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') peek_error("expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size()) peek_error("EOF while parsing a value");
  // A comma followed by ']' is rejected here, with its own message, before any element is read.
  if (text_[pos_] == ']') peek_error("trailing comma");
  return true;
}

void TextReader::leave_array() {
  skip_ws();
  ++pos_;  // the ']' that next_element() stopped at
  leave();
  first_ = false;
}

// Closes an array once the caller has read all the elements it expects. A ']' closes it; a comma
// followed by ']' is reported as a trailing comma, and any other extra content as trailing
// characters.
void TextReader::expect_array_end() {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    leave();
    first_ = false;
    return;
  }
  if (pos_ >= text_.size()) peek_error("EOF while parsing a list");
  if (text_[pos_] == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') peek_error("trailing comma");
    peek_error("trailing characters");
  }
  peek_error("trailing characters");
}

// Consumes one value of any kind without building it, using the same container, depth and string
// checks as read_value.
void TextReader::skip_value() {
  char c = peek_value();
  switch (c) {
    case 'n': ++pos_; read_ident("ull"); return;
    case 't': ++pos_; read_ident("rue"); return;
    case 'f': ++pos_; read_ident("alse"); return;
    case '"': ++pos_; skip_string(); return;
    case '[':
      enter_array();
      while (next_element()) skip_value();
      leave_array();
      return;
    case '{': {
      enter_object();
      std::string_view key;
      while (next_key(key)) {
        value_follows();
        skip_value();
      }
      leave_object();
      return;
    }
    default:
      if (c == '-' || is_digit(c)) {
        bool integral;
        scan_number(integral);
        return;
      }
      peek_error("expected value");
  }
}

namespace {
// What a parsed tree costs, as nlohmann lays it out: a value is 16 bytes in
// its parent's vector (with room to grow), a container adds its heap block,
// a member its key's string beside the value, a text value its own string
// object however short, and a text past the short string buffer its block.
constexpr std::size_t kValueBytes = 16;
constexpr std::size_t kContainerBytes = 32;
constexpr std::size_t kStringBytes = 48;
constexpr std::size_t kMemberBytes = 48;
// Charged for each entry of the key index built for large objects.
constexpr std::size_t kIndexBytes = 64;
constexpr std::size_t text_bytes(std::size_t size) { return size > 15 ? size + 17 : 0; }
}  // namespace

nlohmann::ordered_json TextReader::read_value() {
  using json = nlohmann::ordered_json;
  char c = peek_value();
  // Each value is charged before it is read, so cost is counted as the document is parsed, not
  // after.
  charge(kValueBytes);
  switch (c) {
    case 'n': ++pos_; read_ident("ull"); return nullptr;
    case 't': ++pos_; read_ident("rue"); return true;
    case 'f': ++pos_; read_ident("alse"); return false;
    case '"': {
      ++pos_;
      std::string s;
      parse_string(s);
      // For example, a 20-byte string adds 48 + 37 on top of the 16 already charged.
      charge(kStringBytes + text_bytes(s.size()));
      return json(std::move(s));
    }
    case '[': {
      enter_array();
      charge(kContainerBytes);
      json arr = json::array();
      auto& items = arr.get_ref<json::array_t&>();
      while (next_element()) items.push_back(read_value());
      leave_array();
      return arr;
    }
    case '{': {
      enter_object();
      charge(kContainerBytes);
      json obj = json::object();
      // The ordered map searches linearly; past a few members an index
      // keeps large objects linear. A repeated key keeps its first place
      // and takes the last value.
      auto& members = static_cast<std::vector<std::pair<const std::string, json>>&>(obj.get_ref<json::object_t&>());
      // index stays empty until the object has more than 16 members.
      std::unordered_map<std::string, std::size_t> index;
      std::string_view key;
      while (next_key(key)) {
        charge(kMemberBytes + text_bytes(key.size()));
        std::string name(key);
        value_follows();
        json value = read_value();
        // found stays at members.size() when the key is new.
        std::size_t found = members.size();
        // Linear search until the index exists, and a hash lookup after that.
        if (!index.empty()) {
          auto it = index.find(name);
          if (it != index.end()) found = it->second;
        } else {
          for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == name) {
              found = i;
              break;
            }
          }
        }
        if (found < members.size()) {
          // A duplicate key replaces the earlier value in its original place, so
          // {"a":1,"b":2,"a":3} reads as {"a":3,"b":2}.
          members[found].second = std::move(value);
          continue;
        }
        // Only new keys count toward the per-object member limit.
        if (members.size() == platform::json::max_members)
          error(fmt::format("more than {} members in one object", platform::json::max_members));
        members.emplace_back(name, std::move(value));
        if (!index.empty()) {
          charge(kIndexBytes);
          index.emplace(std::move(name), members.size() - 1);
        } else if (members.size() > 16) {
          charge(members.size() * kIndexBytes);
          for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
        }
      }
      leave_object();
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n = read_number();
        switch (n.kind) {
          case Number::unsigned_int: return json(n.u);
          case Number::signed_int: return json(n.i);
          default: return json(n.f);
        }
      }
      peek_error("expected value");
  }
}

// Appends the value to out as compact JSON text without building a tree, re-escaping strings
// through append_json_string. Only an object with a repeated key is rebuilt as a tree.
void TextReader::read_raw(std::string& out) {
  char c = peek_value();
  switch (c) {
    case 'n': ++pos_; read_ident("ull"); out += "null"; return;
    case 't': ++pos_; read_ident("rue"); out += "true"; return;
    case 'f': ++pos_; read_ident("alse"); out += "false"; return;
    case '"':
      ++pos_;
      text_scratch_.clear();
      parse_string(text_scratch_);
      append_json_string(out, text_scratch_);
      return;
    case '[': {
      enter_array();
      out.push_back('[');
      bool first = true;
      while (next_element()) {
        if (!first) out.push_back(',');
        first = false;
        read_raw(out);
      }
      leave_array();
      out.push_back(']');
      return;
    }
    case '{': {
      // The cursor, output size and depth are saved so the object can be reread from its brace if
      // a key repeats.
      const std::size_t start = pos_;
      const std::size_t written = out.size();
      const int depth = remaining_depth_;
      enter_object();
      out.push_back('{');
      // Keys as written, to find a repeated one: equal texts are written
      // equally. Past a few, a set keeps a large object linear.
      std::vector<std::pair<std::size_t, std::size_t>> keys;
      // Keys are compared as their escaped text in out, which is identical for equal decoded keys.
      // keys holds offsets rather than views because out may reallocate.
      std::unordered_set<std::string> seen;
      bool repeated = false;
      std::string_view key;
      while (next_key(key)) {
        if (!keys.empty()) out.push_back(',');
        const std::size_t at = out.size();
        append_json_string(out, key);
        const std::string_view name(out.data() + at, out.size() - at);
        // Up to 16 keys are compared linearly. At the 17th, the set is filled with all earlier
        // keys, charged per key, and each later key then costs one set insertion.
        if (keys.size() < 16) {
          for (const auto& [offset, length] : keys) repeated |= std::string_view(out.data() + offset, length) == name;
        } else {
          if (seen.empty()) {
            charge(keys.size() * kIndexBytes);
            for (const auto& [offset, length] : keys) seen.emplace(out.data() + offset, length);
          }
          charge(kIndexBytes + name.size());
          repeated = !seen.emplace(name).second;
        }
        // A repeat stops the copy at once; the whole object is reread below.
        if (repeated) break;
        keys.emplace_back(at, name.size());
        out.push_back(':');
        value_follows();
        read_raw(out);
      }
      if (!repeated) {
        leave_object();
        out.push_back('}');
        return;
      }
      // Rare enough to take the tree's way, which merges it.
      out.resize(written);
      // With the output cut back to where it stood before this object, the cursor and depth return
      // to the '{'. read_value then merges the repeats, the last value winning, and json_text
      // writes the result compact.
      pos_ = start;
      remaining_depth_ = depth;
      out += json_text(read_value(), -1);
      return;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n = read_number();
        switch (n.kind) {
          case Number::unsigned_int: out += fmt::format("{}", n.u); break;
          case Number::signed_int: out += fmt::format("{}", n.i); break;
          // Floats are formatted by nlohmann's dump.
          default: out += nlohmann::ordered_json(n.f).dump();
        }
        return;
      }
      peek_error("expected value");
  }
}

// ---- null-tolerant readers ----

std::string null_as_empty_text(TextReader& reader) {
  // null reads as an empty string; any other non-string fails with the expectation "a string".
  if (reader.read_null()) return {};
  return reader.read_string("a string");
}

std::uint32_t null_as_zero(TextReader& reader) {
  if (reader.read_null()) return 0;
  return reader.read_u32("u32");
}

bool null_as_false(TextReader& reader) {
  if (reader.read_null()) return false;
  return reader.read_bool("a boolean");
}

// ---- parsed values ----

void value_invalid_type(const nlohmann::ordered_json& value, std::string_view expected) {
  // The same message as the streaming reader's invalid_type, but without a position.
  detail::fail(invalid_type_text(describe(value), expected));
}

std::string value_string(const nlohmann::ordered_json& value, std::string_view expected) {
  if (!value.is_string()) value_invalid_type(value, expected);
  return value.get<std::string>();
}

bool value_bool(const nlohmann::ordered_json& value, std::string_view expected) {
  if (!value.is_boolean()) value_invalid_type(value, expected);
  return value.get<bool>();
}

std::int64_t value_i64(const nlohmann::ordered_json& value, std::string_view expected) {
  // Trees from read_value store non-negative integers as unsigned and negative ones as signed, so
  // both kinds are checked, with the unsigned kind tested first.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      detail::fail(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    }
    return std::int64_t(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  value_invalid_type(value, expected);
}

std::uint32_t value_u32(const nlohmann::ordered_json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) {
      detail::fail(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    }
    return std::uint32_t(u);
  }
  if (value.is_number_integer()) {
    auto i = value.get<std::int64_t>();
    // Signed values outside the u32 range fail with the integer in the message, for example -5.
    if (i < 0 || i > std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
      detail::fail(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    }
    return std::uint32_t(i);
  }
  value_invalid_type(value, expected);
}

std::string null_as_empty_text(const nlohmann::ordered_json& value) {
  // Tree counterparts of the streaming null_as_ readers, using the same expected texts.
  return value.is_null() ? std::string() : value_string(value, "a string");
}

std::uint32_t null_as_zero(const nlohmann::ordered_json& value) {
  return value.is_null() ? 0 : value_u32(value, "u32");
}

bool null_as_false(const nlohmann::ordered_json& value) {
  return value.is_null() ? false : value_bool(value, "a boolean");
}

}  // namespace tallow::json
