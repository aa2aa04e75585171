// Arbitrary bytes as a Cookie header into the session cookie reader. What
// must hold: no crash; every value found, the first too, holds no byte
// outside tab and 0x20-0x7E, no ";" and no space or tab at either end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gantry/web/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const auto first = gantry::web::cookie_value(header, "gantry_session");
  const auto values = gantry::web::cookie_values(header, "gantry_session");
  if (first.has_value() != !values.empty() || (first && *first != values.front())) __builtin_trap();
  for (const auto& value : values) {
    for (const unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) __builtin_trap();
    if (value.find(';') != std::string::npos) __builtin_trap();
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                           value.back() == '\t'))
      __builtin_trap();
    (void)gantry::web::is_safe_local_path(value);
  }
  return 0;
}
