// Arbitrary bytes into the text decoders of a few records and into the value
// parser. A record that decodes from text must decode the same way from the
// value parsed out of the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tallow/model/activity.hpp"
#include "tallow/model/article.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/model/link.hpp"

namespace {

namespace json = tallow::json;
using nlohmann::ordered_json;

template <class T>
bool from_text(std::string_view text, T& out) {
  try {
    json::TextReader reader(text);
    json::detail::read_text(reader, out, false);
    reader.expect_end();
    return true;
  } catch (json::detail::Failure&) {
    return false;
  }
}

template <class T>
bool from_value(const ordered_json& value, T& out) {
  try {
    json::detail::read_value(value, out, false);
    return true;
  } catch (json::detail::Failure&) {
    return false;
  }
}

template <class T>
void check(std::string_view text, const ordered_json* parsed) {
  T record{};
  if (!from_text(text, record)) return;
  std::string written = json::to_pretty(record);
  if (!parsed) __builtin_trap();  // text decoded but the same text does not parse
  T again{};
  if (!from_value(*parsed, again) || json::to_pretty(again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ordered_json parsed;
  bool ok = from_text(text, parsed);
  if (ok) (void)json::pretty(parsed);
  const ordered_json* value = ok ? &parsed : nullptr;
  check<std::vector<tallow::model::Issue>>(text, value);
  check<std::vector<tallow::model::IssueLink>>(text, value);
  // Activities and articles have no value decoder in use, but the shared
  // rules must still agree.
  check<std::vector<tallow::model::Activity>>(text, value);
  check<tallow::model::Article>(text, value);
  return 0;
}
