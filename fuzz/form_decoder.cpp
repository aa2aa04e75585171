// Arbitrary bytes as a form body or query string into the decoder. What must
// hold: no crash; decoded names are each given once; names and values are
// valid UTF-8; encoding the pairs again and decoding gives the same pairs.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/http/urlencoded.hpp"
#include "platform/text.hpp"

namespace {

std::string encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto pairs = platform::http::decode_urlencoded(input);
  if (!pairs) return 0;
  std::set<std::string> names;
  std::string again;
  for (const auto& [name, value] : *pairs) {
    if (!names.insert(name).second) __builtin_trap();
    if (!platform::text::valid_utf8(name) || !platform::text::valid_utf8(value)) __builtin_trap();
    again += (again.empty() ? "" : "&") + encode(name) + "=" + encode(value);
  }
  auto decoded = platform::http::decode_urlencoded(again);
  if (!decoded || *decoded != *pairs) __builtin_trap();
  return 0;
}
