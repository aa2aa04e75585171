// Structured logging: events (target, level, message, fields) inside
// per-thread spans, filtered by directives, written to standard error as
// text or JSON lines. Thread-safe; one global logger per process.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::log {

enum class Level { off = 0, error, warn, info, debug, trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// The target the HTTP server's request-trace layer logs under.
inline constexpr std::string_view http_trace_target = "http_trace";

using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string name;
  Value value;
  Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Field(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, bool v) : name(std::move(n)), value(v) {}
  Field(std::string n, double v) : name(std::move(n)), value(v) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Field(std::string n, I v) : name(std::move(n)) {
    if constexpr (std::is_signed_v<I>) value = static_cast<std::int64_t>(v);
    else value = static_cast<std::uint64_t>(v);
  }
};

// One item of a filter: events of target (and of its "::" children) up to level.
// An empty target is the default for every target.
struct Directive {
  std::string target;
  Level level = Level::trace;
};

class Filter {
 public:
  Filter() = default;
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}
  // Comma-separated items "target=level", "level" or "target"; nullopt when
  // an item does not parse.
  static std::optional<Filter> parse(std::string_view text);
  // The most specific matching directive decides; no match means not shown.
  bool enabled(std::string_view target, Level level) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

enum class Format { text, json };

struct Config {
  Filter filter;
  Format format = Format::text;
  bool color = true;
};

// Receives one whole line (with its line feed) per event.
using Sink = std::function<void(std::string_view)>;

class Logger {
 public:
  Logger(Config config, Sink sink);
  bool enabled(std::string_view target, Level level) const { return config_.filter.enabled(target, level); }
  void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) const;

 private:
  Config config_;
  Sink sink_;
};

// Installs the process-wide logger writing to standard error; a second
// installation fails.
std::expected<void, std::string> install(Config config);

bool enabled(std::string_view target, Level level);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
// For callers whose records carry no fields.
inline void message(Level level, std::string_view target, std::string_view text) { event(level, target, text); }

inline void error(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) { event(Level::error, target, msg, f); }
inline void warn(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) { event(Level::warn, target, msg, f); }
inline void info(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) { event(Level::info, target, msg, f); }
inline void debug(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) { event(Level::debug, target, msg, f); }
inline void trace(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) { event(Level::trace, target, msg, f); }

// A span entered on the current thread for the object's lifetime; events on
// this thread carry it. Fields may be recorded after it was entered.
class Span {
 public:
  Span(std::string_view target, std::string name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  void record(Field field);

  struct Data {
    std::string target;
    std::string name;
    std::vector<Field> fields;
  };

 private:
  Data data_;
};

}  // namespace platform::log
