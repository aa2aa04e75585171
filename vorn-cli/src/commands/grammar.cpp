/*
 * Shared helpers that the command families use to declare arguments and read parse results. The
 * readers report problems by throwing BuildError, and the families call them inside building.
 */
#include "commands/grammar.hpp"

#include <charconv>

namespace vorn::commands {

namespace pc = platform::cli;

pc::Arg json_flag(const char* help) { return pc::Arg::flag("json", "json", help); }

pc::Arg u32_option(const char* id, const char* long_name, const char* value_name, const char* help) {
  return pc::Arg::option(id, long_name, value_name, help).of_type(pc::ValueType::u32);
}

void add_args(pc::Command& c, std::vector<pc::Arg> args) {
  for (auto& a : args) c.arg(std::move(a));
}

// Takes the command by value so that a call can be nested inside subcommand(...), as the families
// do.
pc::Command with(pc::Command c, std::vector<pc::Arg> args) {
  add_args(c, std::move(args));
  return c;
}

std::optional<std::string> text(const pc::Matches& m, const char* id) { return m.value(id); }

// An absent option gives nullopt; a present one is parsed with from_chars, so "42" gives 42.
std::optional<std::uint32_t> number(const pc::Matches& m, const char* id) {
  auto v = m.value(id);
  if (!v) return std::nullopt;
  std::uint32_t n = 0;
  std::from_chars(v->data(), v->data() + v->size(), n);  // the parser let only digits through
  return n;
}

std::string required(const pc::Matches& m, const char* id) {
  auto v = m.value(id);
  if (!v) throw BuildError{std::string("the following required argument was not provided: ") + id};
  return *v;
}

// Returns the chosen subcommand's own matches, which hold that subcommand's arguments.
const pc::Matches& sub(const pc::Matches& m) {
  if (!m.subcommand()) throw BuildError{"a subcommand is required but one was not provided"};
  return *m.subcommand();
}

void unknown(const std::string& name) { throw BuildError{"the subcommand '" + name + "' wasn't recognized"}; }

}  // namespace vorn::commands
