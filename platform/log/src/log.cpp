/*
 * Formats log events into lines and passes them to a sink. install publishes one Logger through an
 * atomic pointer, and event checks that logger's Filter before Logger::write builds any text. Each
 * Span pushes a pointer to its data onto a thread-local stack for its lifetime, and write reads
 * that stack outermost first, so an event carries only the spans of its own thread. The sink that
 * install makes holds a mutex, so lines from different threads never interleave on standard error.
 */
#include "platform/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace platform::log {

namespace {

// The innermost span is last. Span can be neither copied nor moved, so each pointer stays valid
// until that Span's destructor removes it.
thread_local std::vector<const Span::Data*> current_spans;

// Lower-cases ASCII only, so "INFO" and "info" both give Level::info; any other word gives
// nullopt.
std::optional<Level> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (l == "off") return Level::off;
  if (l == "error") return Level::error;
  if (l == "warn") return Level::warn;
  if (l == "info") return Level::info;
  if (l == "debug") return Level::debug;
  if (l == "trace") return Level::trace;
  return std::nullopt;
}

// Rejects empty targets and any space or '=', so an item such as "vorn info" is neither a level
// nor a target.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A directive covers its own target and the children after "::": "vorn" matches "vorn" and
// "vorn::commands" but not "vornkit". The empty directive matches every target.
bool matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Uses UTC from a single clock reading, so the seconds and the six-digit fraction (the microsecond
// count modulo 1000000) come from the same instant.
std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, us % 1000000);
}

// Text values are quoted when they could be misread (spaces, quotes, controls),
// so a value can never fake another field or line.
std::string text_value(const Value& v) {
  // Only strings are ever quoted. An empty string, or one holding a space, quote, '=', backslash
  // or control byte, becomes a JSON string literal, with invalid UTF-8 replaced instead of thrown
  // on.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          bool plain = !x.empty() && std::none_of(x.begin(), x.end(), [](char c) {
            return c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
          });
          if (plain) return x;
          return nlohmann::json(x).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else {
          return fmt::format("{}", x);
        }
      },
      v);
}

nlohmann::ordered_json json_value(const Value& v) {
  return std::visit([](const auto& x) { return nlohmann::ordered_json(x); }, v);
}

// Messages may hold newlines or control bytes from outside input; keep one
// event on one line.
std::string one_line(std::string_view s) {
  // Tabs and bytes from 0x20 up pass through unchanged; "line\nbreak" comes out as line\\nbreak,
  // and byte 0x01 as \x01.
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    else out += c;
  }
  return out;
}

// Set once by install and never deleted afterwards, so a pointer loaded by enabled or event stays
// usable for the rest of the process.
std::atomic<Logger*> global{nullptr};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    case Level::off: break;
  }
  return "OFF";
}

std::optional<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> out;
  std::size_t start = 0;
  // The loop runs once more after the last comma, where start may equal size, so the final item is
  // read. An empty text or a trailing comma gives an empty item, which is skipped.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view item = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      auto target = trim(item.substr(0, eq));
      auto level = parse_level(trim(item.substr(eq + 1)));
      // One bad item rejects the whole text; "a=b=c" fails here because "b=c" is no level.
      if (!valid_target(target) || !level) return std::nullopt;
      out.push_back({std::string(target), *level});
    } else if (auto level = parse_level(item)) {
      out.push_back({"", *level});
    } else if (valid_target(item)) {
      out.push_back({std::string(item), Level::trace});
    } else {
      return std::nullopt;
    }
  }
  return Filter(std::move(out));
}

bool Filter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!matches(d.target, target)) continue;
    // The longest matching target wins, and because of >= a later directive beats an earlier one
    // of equal length. With "tallow::api=trace,warn", the target "tallow" matches only the
    // default, so warn is shown and info is not.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // No match hides the event, a directive at off hides every level, and an event at Level::off is
  // never shown.
  return best && level != Level::off && static_cast<int>(level) <= static_cast<int>(best->level);
}

Logger::Logger(Config config, Sink sink) : config_(std::move(config)), sink_(std::move(sink)) {}

void Logger::write(Level level, std::string_view target, std::string_view message,
                   std::span<const Field> fields) const {
  std::string line;
  // JSON keys keep their insertion order: timestamp, level, fields, target, then span (the
  // innermost) and spans (outermost first) only while this thread has spans. A field named
  // "message" overwrites the message, and a span field named "name" is overwritten by the span's
  // name.
  if (config_.format == Format::json) {
    nlohmann::ordered_json j;
    j["timestamp"] = timestamp();
    j["level"] = std::string(level_name(level));
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    f["message"] = std::string(message);
    for (const auto& field : fields) f[field.name] = json_value(field.value);
    j["fields"] = std::move(f);
    j["target"] = std::string(target);
    if (!current_spans.empty()) {
      auto span_json = [](const Span::Data& s) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (const auto& field : s.fields) o[field.name] = json_value(field.value);
        o["name"] = s.name;
        return o;
      };
      j["span"] = span_json(*current_spans.back());
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto* s : current_spans) list.push_back(span_json(*s));
      j["spans"] = std::move(list);
    }
    line = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    const bool c = config_.color;
    auto paint = [c](std::string_view code, std::string_view s) {
      return c ? fmt::format("\x1b[{}m{}\x1b[0m", code, s) : std::string(s);
    };
    std::string_view level_colour = level == Level::error ? "31"
                                    : level == Level::warn ? "33"
                                    : level == Level::info ? "32"
                                    : level == Level::debug ? "34"
                                                            : "35";
    // Level names are right-aligned to five columns, e.g. " WARN", and wrapped in ANSI colour
    // codes only when color is set.
    line = paint("2", timestamp()) + " " + paint(level_colour, fmt::format("{:>5}", level_name(level))) + " ";
    for (const auto* s : current_spans) {
      line += paint("1", s->name);
      if (!s->fields.empty()) {
        line += "{";
        for (std::size_t i = 0; i < s->fields.size(); ++i) {
          if (i) line += ' ';
          line += paint("3", s->fields[i].name);
          line += '=';
          line += text_value(s->fields[i].value);
        }
        line += "}";
      }
      line += ":";
    }
    if (!current_spans.empty()) line += " ";
    line += paint("2", std::string(target) + ":") + " " + one_line(message);
    for (const auto& field : fields) {
      line += ' ';
      line += paint("3", field.name);
      line += '=';
      line += one_line(text_value(field.value));
    }
  }
  line += '\n';
  sink_(line);
}

std::expected<void, std::string> install(Config config) {
  static std::mutex write_mutex;
  // The loop resumes after partial writes. On an error or a zero-byte write it stops and drops the
  // rest of the line.
  auto* logger = new Logger(std::move(config), [](std::string_view line) {
    std::lock_guard lock(write_mutex);
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  });
  Logger* expected = nullptr;
  // The logger is built before the exchange, so a losing second install frees its own and leaves
  // the first one in place.
  if (!global.compare_exchange_strong(expected, logger)) {
    delete logger;
    return std::unexpected("a global default logger has already been set");
  }
  return {};
}

bool enabled(std::string_view target, Level level) {
  const Logger* l = global.load(std::memory_order_acquire);
  return l && l->enabled(target, level);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const Logger* l = global.load(std::memory_order_acquire);
  // A hidden event costs only this check, and without an installed logger nothing is written.
  if (!l || !l->enabled(target, level)) return;
  l->write(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

Span::Span(std::string_view target, std::string name, std::initializer_list<Field> fields)
    : data_{std::string(target), std::move(name), std::vector<Field>(fields)} {
  current_spans.push_back(&data_);
}

Span::~Span() {
  // Spans end in reverse order on their thread; tolerate a misordered end.
  auto it = std::find(current_spans.rbegin(), current_spans.rend(), &data_);
  // Erases the innermost entry for this span even when spans end out of order; base() of the next
  // reverse iterator is the forward iterator to that same element.
  if (it != current_spans.rend()) current_spans.erase(std::next(it).base());
}

// Recording an existing name replaces its value in place, keeping the field's position in the
// output; a new name is appended at the end.
void Span::record(Field field) {
  for (auto& f : data_.fields) {
    if (f.name == field.name) {
      f.value = std::move(field.value);
      return;
    }
  }
  data_.fields.push_back(std::move(field));
}

}  // namespace platform::log
