#include "tallow/json_text.hpp"

#include <cstdint>
#include <cstring>

#include "platform/text.hpp"

namespace tallow {

namespace {

using Json = nlohmann::ordered_json;

std::string generic(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// True when none of the eight bytes needs an escape; bytes from 0x80 up pass.
bool plain8(const char* p) {
  namespace b8 = platform::text::bytes8;
  const std::uint64_t w = b8::load(p);
  return (b8::control(w) | b8::equal(w, '"') | b8::equal(w, '\\')) == 0;
}

void put_string(std::string& out, const std::string& text) {
  // Faults are replaced the generic way, which this need not copy.
  if (!platform::text::valid_utf8(text)) {
    out += generic(Json(text));
    return;
  }
  out.push_back('"');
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

// nlohmann's layout: "{}" and "[]" when empty, else one member per line.
void put(std::string& out, const Json& value, int indent, int level) {
  const bool pretty = indent >= 0;
  auto newline = [&](int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth * indent), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(level + 1);
        put_string(out, key);
        out += pretty ? ": " : ":";
        put(out, item, indent, level + 1);
      }
      if (pretty) newline(level);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(level + 1);
        put(out, item, indent, level + 1);
      }
      if (pretty) newline(level);
      out.push_back(']');
      return;
    }
    case Json::value_t::string: put_string(out, value.get_ref<const std::string&>()); return;
    default: out += generic(value);  // numbers, booleans, null
  }
}

// Enough room for text without escapes, so a long one is not regrown.
std::size_t size_hint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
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
    default: return 8;
  }
}

}  // namespace

std::string json_text(const Json& value, int indent) {
  std::string out;
  out.reserve(size_hint(value));
  put(out, value, indent, 0);
  return out;
}

}  // namespace tallow
