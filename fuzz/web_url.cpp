// Arbitrary text into the URL parser. What must hold: no crash; a URL that
// parses writes back to a text that parses again to the same text (the
// standard form is a fixed point), and a domain host is lower case (an
// opaque host of another scheme keeps its case, as the standard says).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = platform::Url::parse(text);
  if (!url) return 0;
  if (url->host_kind() == platform::Url::HostKind::Domain)
    for (const char c : url->host())
      if (std::isupper(static_cast<unsigned char>(c))) __builtin_trap();
  const std::string once = url->serialize();
  const auto again = platform::Url::parse(once);
  if (!again || again->serialize() != once) __builtin_trap();
  return 0;
}
