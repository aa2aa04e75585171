// Arbitrary bytes into the value parser, the skipper and the text decoders of
// a few records. What must agree:
// - Skipping checks everything parsing checks except the range of numbers:
//   unknown members are skipped whatever number they hold, while a parsed
//   value cannot hold 1e400.
// - A record that decodes from text decodes the same way from the value
//   parsed out of the same text; where that text holds numbers out of range
//   (necessarily in skipped members), from the value of the text with those
//   numbers replaced.
// - Where the text parses and no object repeats a key (text decoding refuses
//   a repeated key, a parsed value kept the last), a record that fails from
//   text fails from the value with the same message, less the position.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/model/activity.hpp"
#include "tallow/model/article.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/model/link.hpp"

namespace {

namespace json = tallow::json;
using nlohmann::ordered_json;

constexpr std::string_view out_of_range = "number out of range";

template <class F>
bool attempt(F&& f, std::string* error = nullptr) {
  try {
    f();
    return true;
  } catch (json::detail::Failure& failure) {
    if (error) *error = std::move(failure.message);
    return false;
  }
}

bool parse(std::string_view text, ordered_json& out, std::string* error = nullptr) {
  return attempt(
      [&] {
        json::TextReader reader(text);
        out = reader.read_value();
        reader.expect_end();
      },
      error);
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with every number token that the reader refuses as out of range
// replaced by 0. Only for text that skips cleanly, hence valid JSON.
std::string without_huge_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    std::size_t j = i + 1;
    if (c == '"') {
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      while (j < text.size() && is_number_char(text[j])) ++j;
      std::string_view token = text.substr(i, j - i);
      std::string error;
      if (!attempt([&] { json::TextReader(token).read_number(); }, &error)) {
        if (!error.starts_with(out_of_range)) __builtin_trap();  // a bad token in valid text
        out.push_back('0');
        i = j;
        continue;
      }
    }
    out.append(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Whether some object in the (valid) text holds a key twice.
bool repeats_key(json::TextReader& r) {
  char c = r.peek_value();
  bool repeated = false;
  if (c == '{') {
    r.enter_object();
    std::set<std::string, std::less<>> keys;
    std::string_view key;
    while (r.next_key(key)) {
      if (!keys.emplace(key).second) repeated = true;
      r.value_follows();
      repeated |= repeats_key(r);
    }
    r.leave_object();
  } else if (c == '[') {
    r.enter_array();
    while (r.next_element()) repeated |= repeats_key(r);
    r.leave_array();
  } else {
    r.skip_value();
  }
  return repeated;
}

std::string without_position(const std::string& message) {
  auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

struct Input {
  std::string_view text;
  bool parsed = false;  // the text itself parses
  ordered_json value;
  bool skipped = false;  // the text skips cleanly
  ordered_json clean;    // the value of the text without huge numbers
  bool repeats = false;
};

template <class T>
bool from_text(std::string_view text, T& out, std::string* error = nullptr) {
  return attempt(
      [&] {
        json::TextReader reader(text);
        json::detail::read_text(reader, out, false);
        reader.expect_end();
      },
      error);
}

template <class T>
bool from_value(const ordered_json& value, T& out, std::string* error = nullptr) {
  return attempt([&] { json::detail::read_value(value, out, false); }, error);
}

template <class T>
void check(const Input& in) {
  T record{};
  std::string text_error;
  if (!from_text(in.text, record, &text_error)) {
    if (!in.parsed || in.repeats) return;
    // Only text is read within a budget of its size.
    if (without_position(text_error) == "memory limit exceeded") return;
    T again{};
    std::string value_error;
    if (from_value(in.value, again, &value_error)) __builtin_trap();  // only the text refused
    std::string stripped = without_position(text_error);
    // An array form that runs long is refused while reading text, and
    // measured afterwards from a value.
    bool long_array = stripped == "trailing characters" && value_error.ends_with("expected fewer elements in array");
    if (stripped != value_error && !long_array) __builtin_trap();
    return;
  }
  if (!in.skipped) __builtin_trap();  // decoded what does not even skip
  std::string written = json::to_pretty(record);
  T again{};
  if (!from_value(in.parsed ? in.value : in.clean, again) || json::to_pretty(again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in;
  in.text = std::string_view(reinterpret_cast<const char*>(data), size);
  std::string parse_error, skip_error;
  in.parsed = parse(in.text, in.value, &parse_error);
  if (in.parsed) (void)json::pretty(in.value);
  in.skipped = attempt(
      [&] {
        json::TextReader reader(in.text);
        reader.skip_value();
        reader.expect_end();
      },
      &skip_error);
  if (in.parsed && !in.skipped) __builtin_trap();
  if (!in.parsed) {
    if (!parse_error.starts_with(out_of_range)) {
      // Refused before any number out of range: skipping stops at the same place.
      if (in.skipped || skip_error != parse_error) __builtin_trap();
    } else if (in.skipped) {
      std::string clean = without_huge_numbers(in.text);
      if (!parse(clean, in.clean)) __builtin_trap();
    }
  }
  if (in.parsed) {
    json::TextReader reader(in.text);
    in.repeats = repeats_key(reader);
  }
  check<std::vector<tallow::model::Issue>>(in);
  check<std::vector<tallow::model::IssueLink>>(in);
  // Activities and articles have no value decoder in use, but the shared
  // rules must still agree.
  check<std::vector<tallow::model::Activity>>(in);
  check<tallow::model::Article>(in);
  return 0;
}
