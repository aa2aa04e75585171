// libyaml's event parser over a text, for the readers that walk events (the
// configuration files and the article front matter).
#pragma once

#include <yaml.h>

#include <string>
#include <string_view>

namespace spindle::yaml {

class EventParser {
 public:
  // with_context: a syntax error names libyaml's context before the problem
  // ("while parsing a block mapping did not find expected key").
  explicit EventParser(std::string_view text, bool with_context = false);
  ~EventParser();
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // The next event, valid until the next call; throws std::runtime_error
  // "{problem} at line {} column {}" on a syntax error.
  const yaml_event_t& next();

 private:
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool has_event_ = false;
  bool with_context_;
};

// A scalar event's raw text.
inline std::string scalar_text(const yaml_event_t& e) {
  return std::string(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
}

}  // namespace spindle::yaml
