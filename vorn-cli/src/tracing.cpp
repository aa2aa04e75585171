/*
 * Sets up the global logger from the environment and the -v count. A filter variable that parses
 * wins; otherwise a level table picks the directives, with a quieter default for the mcp command.
 * Format and colour come from LOG_FORMAT and NO_COLOR, each ignored unless it is valid UTF-8. A
 * failure to install ends the process with status 101.
 */
#include "tracing.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli.hpp"
#include "platform/text.hpp"

namespace vorn {

namespace lg = platform::log;

namespace {

std::optional<std::string> unicode_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  // Reuse the filter's own strictness: a value that is not UTF-8 counts as unset.
  if (!platform::text::valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

lg::Filter build_filter(const std::optional<std::string>& variable, std::uint8_t verbose, bool is_mcp) {
  if (variable) {
    // A value that fails to parse falls through to the -v table without any message.
    if (auto parsed = lg::Filter::parse(*variable)) return *parsed;
  }
  const std::string trace_target(lg::http_trace_target);
  // The web service also tells its operator of a store others may read and
  // of connections it has no room for.
  if (verbose == 0 && is_mcp)
    return lg::Filter({{"vorn", lg::Level::warn},
                       {"marrow", lg::Level::info},
                       {trace_target, lg::Level::info},
                       {"gantry::db", lg::Level::warn},
                       {"platform::http", lg::Level::warn}});
  // Each -v raises the level: 0 gives warn, 1 info, 2 debug, and 3 or more trace. The same level
  // covers all three targets.
  lg::Level level = verbose == 0 ? lg::Level::warn
                    : verbose == 1 ? lg::Level::info
                    : verbose == 2 ? lg::Level::debug
                                   : lg::Level::trace;
  return lg::Filter({{"vorn", level}, {"marrow", level}, {trace_target, level}});
}

void init_tracing(std::uint8_t verbose, bool is_mcp) {
  auto format = unicode_env("LOG_FORMAT");
  auto no_color = unicode_env("NO_COLOR");
  // Colour is off only when NO_COLOR is set and not empty; any LOG_FORMAT other than "json" gives
  // text.
  lg::Config config{
      .filter = build_filter(unicode_env(cli::log_filter_variable), verbose, is_mcp),
      .format = format == "json" ? lg::Format::json : lg::Format::text,
      .color = !(no_color && !no_color->empty()),
  };
  if (auto installed = lg::install(std::move(config)); !installed)
    internal_fault("Unable to install global subscriber", installed.error());
}

void internal_fault(const std::string& message, const std::string& cause) {
  std::fprintf(stderr, "%s: %s\n", message.c_str(), cause.c_str());
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers, which is why stderr is flushed by hand first.
  std::_Exit(101);
}

}  // namespace vorn
