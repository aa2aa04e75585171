/*
 * Walks libyaml's events over one string, keeping only the newest event alive. A failed parse
 * throws std::runtime_error naming the problem, optionally its context, and a 1-based line and
 * column.
 */
#include "spindle/yaml_events.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace spindle::yaml {

EventParser::EventParser(std::string_view text, bool with_context) : with_context_(with_context) {
  yaml_parser_initialize(&parser_);
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

EventParser::~EventParser() {
  if (has_event_) yaml_event_delete(&event_);
  yaml_parser_delete(&parser_);
}

const yaml_event_t& EventParser::next() {
  // The held event is freed first, so a reference returned by an earlier call is no longer valid
  // once next runs again.
  if (has_event_) yaml_event_delete(&event_);
  has_event_ = false;
  if (!yaml_parser_parse(&parser_, &event_)) {
    std::string message = parser_.problem ? parser_.problem : "invalid YAML";
    if (with_context_ && parser_.context) message = fmt::format("{} {}", parser_.context, message);
    throw std::runtime_error(
        fmt::format("{} at line {} column {}", message, parser_.problem_mark.line + 1, parser_.problem_mark.column + 1));
  }
  has_event_ = true;
  return event_;
}

}  // namespace spindle::yaml
