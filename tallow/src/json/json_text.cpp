/*
 * Writes nlohmann ordered_json values, and values streamed piece by piece, as JSON text: compact
 * for a negative indent, otherwise one member per line. put_string is the one escaper. It copies
 * runs of bytes that need no escape in bulk, and for invalid UTF-8 it falls back to nlohmann's
 * dump with replacement. put walks a tree and reports the growing size to a check callable, which
 * lets json_text_within abandon the output by throwing PastLimit. JsonWriter builds the same
 * layout incrementally from a stack of open containers, and flush can hand finished text to a
 * sink.
 */
#include "tallow/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/text.hpp"

namespace tallow {

namespace {

using Json = nlohmann::ordered_json;

// A compact dump with non-ASCII left unescaped; the replace handler swaps invalid UTF-8 bytes for
// U+FFFD instead of throwing.
std::string generic(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// True when none of the eight bytes needs an escape; bytes from 0x80 up pass.
bool plain8(const char* p) {
  namespace b8 = platform::text::bytes8;
  const std::uint64_t w = b8::load(p);
  return (b8::control(w) | b8::equal(w, '"') | b8::equal(w, '\\')) == 0;
}

void put_string(std::string& out, std::string_view text) {
  // Faults are replaced the generic way, which this need not copy.
  if (!platform::text::valid_utf8(text)) {
    out += generic(Json(std::string(text)));
    return;
  }
  out.push_back('"');
  // run marks the first byte not yet copied. Unescaped bytes, including whole 8-byte blocks, are
  // copied in one append when an escape or the end is reached. For example, a"b copies "a", writes
  // \", sets run to 2, and the final append copies "b".
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (i + 8 <= n && plain8(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char code[8];
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          std::memcpy(code, "\\u00", 4);
          code[4] = kHex[c >> 4];
          code[5] = kHex[c & 0x0F];
          code[6] = '\0';
          escape = code;
        }
    }
    if (escape != nullptr) {
      out.append(text, run, i - run);
      out += escape;
      run = i + 1;
    }
    ++i;
  }
  out.append(text, run, n - run);
  out.push_back('"');
}

using PastLimit = JsonWriter::PastLimit;

// Stops writing once the text passes the limit.
struct Within {
  // The largest allowed output size; json_text passes the maximum size_t, so its check never
  // throws.
  std::size_t limit;
  void operator()(std::size_t size) const {
    if (size > limit) throw PastLimit{};
  }
};

// nlohmann's layout: "{}" and "[]" when empty, else one member per line.
// `check` sees the size at each member, after each value and before each
// string, so the output passes a limit by at most one key or scalar.
template <class Check>
void put(std::string& out, const Json& value, int indent, int level, Check& check) {
  // Any negative indent gives compact output with no newlines; indent 0 still breaks lines but
  // adds no spaces.
  const bool pretty = indent >= 0;
  auto newline = [&](int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth * indent), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        check(out.size());
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(level + 1);
        // Checked before the key is written, using its unescaped size, so an oversized key stops
        // the output before it is copied.
        check(out.size() + key.size());
        put_string(out, key);
        out += pretty ? ": " : ":";
        put(out, item, indent, level + 1, check);
      }
      if (pretty) newline(level);
      out.push_back('}');
      check(out.size());
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        check(out.size());
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(level + 1);
        check(out.size());
        put(out, item, indent, level + 1, check);
      }
      if (pretty) newline(level);
      out.push_back(']');
      check(out.size());
      return;
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      check(out.size() + text.size());
      put_string(out, text);
      break;
    }
    default: out += generic(value);  // numbers, booleans, null
  }
  check(out.size());
}

// Enough room for text without escapes, so a long one is not regrown.
std::size_t size_hint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // Two bytes for the braces. Each member adds its key, two quotes, a colon and a comma, plus
      // the size of its value.
      std::size_t n = 2;
      for (const auto& [key, item] : value.items()) n += key.size() + 4 + size_hint(item);
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : value) n += 1 + size_hint(item);
      return n;
    }
    case Json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    // Numbers, booleans and null are each guessed at eight bytes.
    default: return 8;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { put_string(out, text); }

// ---- the writer ----

void JsonWriter::newline(std::size_t depth) {
  // Compact writers put nothing between tokens.
  if (indent_ < 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::separate() {
  if (open_.empty()) return;
  Open& top = open_.back();
  // The opening bracket is written here, together with the first child, and not when the container
  // opens. That way end() can write an empty container as {} or [] with no line break inside.
  if (top.count++ == 0) {
    out_.push_back(top.bracket);
  } else {
    out_.push_back(',');
  }
  // Children are indented by the number of open containers, one level below their parent.
  newline(open_.size());
}

void JsonWriter::member(std::string_view key) {
  separate();
  check(out_.size() + key.size());
  put_string(out_, key);
  out_ += indent_ >= 0 ? ": " : ":";
}

void JsonWriter::element() { separate(); }

void JsonWriter::end() {
  // Copied by value before pop_back; at least one container must be open.
  const Open top = open_.back();
  open_.pop_back();
  const char close = top.bracket == '{' ? '}' : ']';
  if (top.count == 0) {
    out_.push_back(top.bracket);
  } else {
    // After the pop, open_.size() is the parent's depth, so the closing bracket lines up with the
    // line that opened the container.
    newline(open_.size());
  }
  out_.push_back(close);
  check(out_.size());
}

void JsonWriter::literal(std::string_view text) {
  out_ += text;
  check(out_.size());
}

void JsonWriter::string(std::string_view text) {
  // Checked once before escaping, using the raw size, and again afterwards, since escaping can
  // only lengthen the text.
  check(out_.size() + text.size());
  put_string(out_, text);
  check(out_.size());
}

void JsonWriter::number(std::int64_t value) {
  char buf[24];
  // 24 bytes hold the longest int64, -9223372036854775808, which is 20 characters.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  literal(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void JsonWriter::tree(const Json& value) {
  auto checked = [this](std::size_t size) { check(size); };
  // Starts the tree at the writer's current depth, so its nested lines indent to match the
  // surrounding output.
  put(out_, value, indent_, static_cast<int>(open_.size()), checked);
}

void JsonWriter::flush() {
  if (!sink_ || out_.empty()) return;
  // handed_ counts the bytes already given to the sink, so after a flush out_.size() alone no
  // longer gives the total. Without a sink, out_ keeps everything.
  handed_ += out_.size();
  sink_(out_);
  out_.clear();
}

// Lays out text that is already compact JSON in this writer's style. In compact mode it is copied
// as is. Otherwise each opening bracket and each comma is followed by a newline and indent, each
// closing bracket is preceded by one, and colons become ": ".
void JsonWriter::compact(std::string_view text) {
  if (indent_ < 0) {
    check(out_.size() + text.size());
    out_ += text;
    return;
  }
  std::size_t depth = open_.size();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        // Scans to the closing quote, stepping over the byte after each backslash so that an
        // escaped quote does not end the string. Brackets and commas inside the string are copied
        // untouched.
        std::size_t end = i + 1;
        while (end < n && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        check(out_.size() + (end - i + 1));
        out_.append(text, i, end - i + 1);
        i = end;
        break;
      }
      case '{':
      case '[':
        // An empty container stays on one line as {} or [], and depth does not change.
        if (i + 1 < n && (text[i + 1] == '}' || text[i + 1] == ']')) {
          out_.push_back(c);
          out_.push_back(text[++i]);
        } else {
          out_.push_back(c);
          newline(++depth);
        }
        break;
      case '}':
      case ']':
        newline(--depth);
        out_.push_back(c);
        break;
      case ',':
        out_.push_back(',');
        newline(depth);
        break;
      case ':': out_ += ": "; break;
      default: out_.push_back(c);
    }
    check(out_.size());
  }
}

// ---- whole values ----

std::string json_text(const Json& value, int indent) {
  std::string out;
  // Reserved up front from the size estimate; escapes may still make the string grow.
  out.reserve(size_hint(value));
  Within unlimited{std::numeric_limits<std::size_t>::max()};
  put(out, value, indent, 0, unlimited);
  return out;
}

std::optional<std::string> json_text_within(const Json& value, int indent, std::size_t limit) {
  std::string out;
  // Capped at the limit, since any output past it is thrown away.
  out.reserve(std::min(size_hint(value), limit));
  Within within{limit};
  // PastLimit comes from the check inside put once the size exceeds the limit; the partial text is
  // discarded.
  try {
    put(out, value, indent, 0, within);
  } catch (const PastLimit&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tallow
