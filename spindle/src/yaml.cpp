/*
 * Reads and writes flat YAML mappings of text keys to text values, as used by the configuration
 * and pointer files. read_mapping walks libyaml's events and accepts exactly one document whose
 * root is a mapping of scalars to scalars. It rejects duplicate keys, nested values and extra
 * documents, and it treats an empty stream or a null document as an empty mapping. write_mapping
 * emits events through Emitter, quotes any value a reader would take for null, a boolean or a
 * number, then reads its own output back and throws unless every pair comes back unchanged.
 */
#include "yaml.hpp"

#include <array>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "spindle/yaml_events.hpp"

namespace spindle::yaml {
namespace {

using Parser = EventParser;

std::string position(const yaml_event_t& e) {
  // libyaml's marks count from zero, so one is added to match editors.
  return fmt::format("line {} column {}", e.start_mark.line + 1, e.start_mark.column + 1);
}

bool is_null_document(const yaml_event_t& e) {
  // Only plain scalars can be null, so a quoted '' or "null" is a real text value and not an empty
  // document.
  if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  std::string text = scalar_text(e);
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_mapping(std::string_view text) {
  Parser parser(text);
  std::vector<std::pair<std::string, std::string>> out;
  if (parser.next().type != YAML_STREAM_START_EVENT) throw std::runtime_error("invalid YAML stream");
  const yaml_event_t* e = &parser.next();
  // An empty text produces no document at all and reads as an empty mapping.
  if (e->type == YAML_STREAM_END_EVENT) return out;
  if (e->type != YAML_DOCUMENT_START_EVENT) throw std::runtime_error("invalid YAML document");
  e = &parser.next();
  if (e->type == YAML_SCALAR_EVENT && is_null_document(*e)) {
    // An empty document ("---" alone) reads as an empty mapping.
  } else if (e->type != YAML_MAPPING_START_EVENT) {
    throw std::runtime_error(fmt::format("expected a mapping at {}", position(*e)));
  } else {
    std::set<std::string> seen;
    for (;;) {
      e = &parser.next();
      if (e->type == YAML_MAPPING_END_EVENT) break;
      // Keys must be scalars, so a mapping or sequence used as a key is rejected.
      if (e->type != YAML_SCALAR_EVENT) throw std::runtime_error(fmt::format("expected a text key at {}", position(*e)));
      std::string key = scalar_text(*e);
      if (!seen.insert(key).second) throw std::runtime_error(fmt::format("duplicate key `{}` at {}", key, position(*e)));
      e = &parser.next();
      // A nested mapping, a sequence or an alias as a value is rejected.
      if (e->type != YAML_SCALAR_EVENT)
        throw std::runtime_error(fmt::format("the value of `{}` must be text, at {}", key, position(*e)));
      // Values are kept as raw text, so an unquoted true reads as the text "true".
      out.emplace_back(std::move(key), scalar_text(*e));
    }
  }
  e = &parser.next();
  if (e->type != YAML_DOCUMENT_END_EVENT) throw std::runtime_error("invalid YAML document end");
  e = &parser.next();
  // A second "---" document is an error, not ignored.
  if (e->type != YAML_STREAM_END_EVENT) throw std::runtime_error(fmt::format("more than one document at {}", position(*e)));
  return out;
}

namespace {

// Words a YAML reader would take for null or a boolean (YAML 1.1 and 1.2).
bool typed_word(std::string_view v) {
  static const std::set<std::string_view> kWords = {
      "~",   "null", "Null", "NULL", "y",    "Y",    "n",     "N",     "yes",   "Yes",  "YES",  "no",
      "No",  "NO",   "on",   "On",   "ON",   "off",  "Off",   "OFF",   "true",  "True", "TRUE", "false",
      "False", "FALSE", ".inf", ".Inf", ".INF", "-.inf", "-.Inf", "-.INF", "+.inf", "+.Inf", "+.INF", ".nan",
      ".NaN", ".NAN"};
  return kWords.contains(v);
}

// Integers and floats in YAML 1.1 and 1.2 forms, sexagesimal included.
bool looks_numeric(std::string_view v) {
  if (v.empty()) return false;
  std::size_t i = 0;
  if (v[0] == '+' || v[0] == '-') i = 1;
  if (i == v.size()) return false;
  std::string_view body = v.substr(i);
  // A prefix needs at least one more character: "0x1f" counts as a number, "0x" alone does not.
  if (body.starts_with("0x") || body.starts_with("0o") || body.starts_with("0b")) return body.size() > 2;
  bool digit = false;
  // The check is loose, so "1:30", "1_000" and "1.2.3" all count as numbers; that only makes extra
  // values quoted. "v1" stops at 'v'.
  for (char c : body) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != '_' && c != ':' && c != 'e' && c != 'E' && c != '+' && c != '-')
      return false;
  }
  // At least one digit is needed, so ".", "e" and "+." are not numeric.
  return digit;
}

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    // With unicode on, non-ASCII text is written as is instead of as escapes, and a width of -1
    // turns off line folding.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void emit(yaml_event_t& event) {
    if (!yaml_emitter_emit(&emitter_, &event))
      throw std::runtime_error(emitter_.problem ? emitter_.problem : "cannot write YAML");
  }
  void scalar(const std::string& text, yaml_scalar_style_t style) {
    yaml_event_t event;
    auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    // Both implicit flags are set, so no type tags are written.
    if (!yaml_scalar_event_initialize(&event, nullptr, nullptr, value, static_cast<int>(text.size()), 1, 1, style))
      throw std::runtime_error("cannot write YAML");
    emit(event);
  }
  std::string& text() { return out_; }

 private:
  // Appends each chunk to the output string; returning 1 tells libyaml the write succeeded.
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }
  yaml_emitter_t emitter_;
  std::string out_;
};

yaml_scalar_style_t style_for(const std::string& value) {
  // Values a reader would type are single-quoted: "true" is written as 'true', and "" as ''.
  if (value.empty() || typed_word(value) || looks_numeric(value)) return YAML_SINGLE_QUOTED_SCALAR_STYLE;
  // Text with newlines uses a literal block, so the line breaks stay as they are.
  if (value.find('\n') != std::string::npos) return YAML_LITERAL_SCALAR_STYLE;
  // libyaml falls back to quoting when a plain scalar cannot hold the text.
  return YAML_PLAIN_SCALAR_STYLE;
}

}  // namespace

std::string write_mapping(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Emitter emitter;
  yaml_event_t event;
  yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
  emitter.emit(event);
  // The implicit flag writes no "---" marker; the matching end event below writes no "...".
  yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
  emitter.emit(event);
  yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
  emitter.emit(event);
  for (const auto& [key, value] : pairs) {
    emitter.scalar(key, YAML_PLAIN_SCALAR_STYLE);
    emitter.scalar(value, style_for(value));
  }
  yaml_mapping_end_event_initialize(&event);
  emitter.emit(event);
  yaml_document_end_event_initialize(&event, 1);
  emitter.emit(event);
  yaml_stream_end_event_initialize(&event);
  emitter.emit(event);
  // Whatever style was chosen, the text must read back unchanged.
  auto back = read_mapping(emitter.text());
  if (back != pairs) throw std::runtime_error("the YAML writer changed a value");
  return std::move(emitter.text());
}

}  // namespace spindle::yaml
