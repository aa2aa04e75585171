/*
 * Builds Arg values through named constructors and answers lookups on a Command. Each constructor
 * sets the kind and the fields that kind shows in help. display() turns an Arg into the token used
 * in usage lines, and both finders search the direct children of one command only.
 */
#include "platform/cli/command.hpp"

#include <cstdlib>

namespace platform::cli {

Arg Arg::flag(std::string id, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.kind = ArgKind::flag;
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  return a;
}

Arg Arg::count(std::string id, std::string long_name, std::string help) {
  // A count is a flag with a different kind, so the two share their layout.
  Arg a = flag(std::move(id), std::move(long_name), std::move(help));
  a.kind = ArgKind::count;
  return a;
}

Arg Arg::option(std::string id, std::string long_name, std::string value_name, std::string help) {
  Arg a = flag(std::move(id), std::move(long_name), std::move(help));
  a.kind = ArgKind::option;
  a.value_name = std::move(value_name);
  return a;
}

Arg Arg::positional(std::string id, std::string value_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.kind = ArgKind::positional;
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

Arg& Arg::env_fallback(std::string name) {
  env = std::move(name);
  // An unset variable leaves env_value empty, so the parser has nothing to fall back to. Because
  // the value is read here, a variable set after the grammar is built is not seen.
  if (const char* v = std::getenv(env.c_str())) env_value = std::string(v);
  return *this;
}

std::string Arg::display() const {
  if (kind == ArgKind::positional) {
    // A required positional shows as "<FILE>", an optional one as "[FILE]", and a many()
    // positional adds "...".
    std::string s = required ? "<" + value_name + ">" : "[" + value_name + "]";
    if (multiple) s += "...";
    return s;
  }
  // With no long name the short letter is shown, as "-v". Options add their placeholder, as "--top
  // <TOP>", and counts add "...".
  std::string s = long_name.empty() ? std::string("-") + short_name : "--" + long_name;
  if (kind == ArgKind::option) s += " <" + value_name + ">";
  if (kind == ArgKind::count) s += "...";
  return s;
}

const Command* Command::find_subcommand(std::string_view n) const {
  for (const auto& c : subcommands)
    if (c.name == n) return &c;
  // Aliases are searched only after every name, so a subcommand's name wins over an alias of an
  // earlier subcommand.
  for (const auto& c : subcommands)
    for (const auto& a : c.aliases)
      if (a == n) return &c;
  return nullptr;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace platform::cli
