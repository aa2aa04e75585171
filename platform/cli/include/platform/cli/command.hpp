// The command-line grammar as data: commands, their arguments and settings.
// A tree of these is built once per process, parsed against the process
// arguments (parser.hpp) and walked by help and completion generators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cli {

enum class ArgKind {
  flag,        // takes no value; false unless written
  count,       // takes no value; counts occurrences, saturating at 255
  option,      // takes one value after the name
  positional,  // matched by position
};

enum class ValueType {
  text,  // must be valid UTF-8
  path,  // any operating-system string except the empty one
  u32,   // decimal digits (leading zeros allowed), 0 to 4294967295
  u64,   // decimal digits (leading zeros allowed), 0 to 18446744073709551615
  i64,   // signed decimal number; "-5" after the option is its value
  // As u32 without a leading zero, so that "010" cannot pass for a count.
  plain_u32,
};

struct PossibleValue {
  std::string name;
  std::string help;  // shown under --help as a list when any value has one
};

struct Arg {
  std::string id;  // key of the parse result; shared ids merge values
  ArgKind kind = ArgKind::flag;
  char short_name = 0;
  std::string long_name;
  std::string value_name;  // placeholder shown in angle brackets
  std::string help;
  ValueType type = ValueType::text;
  std::vector<PossibleValue> possible_values;
  std::optional<std::string> default_value;
  std::string env;                       // environment fallback, if any
  std::optional<std::string> env_value;  // read when the grammar was built
  bool required = false;
  bool multiple = false;  // positional taking every remaining word
  bool hidden = false;
  bool global = false;  // accepted at every level below the declaring command
  std::vector<std::string> conflicts_with;  // ids
  std::vector<std::string> required_unless;  // ids; any of them written lifts `required`

  static Arg flag(std::string id, std::string long_name, std::string help);
  static Arg count(std::string id, std::string long_name, std::string help);
  static Arg option(std::string id, std::string long_name, std::string value_name, std::string help);
  static Arg positional(std::string id, std::string value_name, std::string help);

  Arg& short_flag(char c) { short_name = c; return *this; }
  Arg& of_type(ValueType t) { type = t; return *this; }
  Arg& values(std::vector<PossibleValue> v) { possible_values = std::move(v); return *this; }
  Arg& default_to(std::string v) { default_value = std::move(v); return *this; }
  // Reads the variable now, so the tree holds the value it was built with.
  Arg& env_fallback(std::string name);
  Arg& make_required() { required = true; return *this; }
  Arg& many() { multiple = true; return *this; }
  Arg& hide() { hidden = true; return *this; }
  Arg& make_global() { global = true; return *this; }
  Arg& conflicts(std::vector<std::string> ids) { conflicts_with = std::move(ids); return *this; }
  Arg& required_unless_present(std::vector<std::string> ids) {
    required = true;
    required_unless = std::move(ids);
    return *this;
  }

  bool takes_value() const { return kind == ArgKind::option || kind == ArgKind::positional; }
  // "--top <TOP>", "-v" for a short-only flag, "<QUERY>..." for positionals.
  std::string display() const;
};

struct Command {
  std::string name;
  std::string about;
  std::string long_about;  // replaces about under --help when set
  std::string version;     // banner; only the root has one (-V, --version)
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  std::vector<std::string> aliases;  // accepted in place of the name, listed in help
  bool subcommand_required = false;
  bool help_when_empty = false;  // given nothing at all: help as an error

  explicit Command(std::string n, std::string a = {}) : name(std::move(n)), about(std::move(a)) {}

  Command& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  Command& subcommand(Command c) { subcommands.push_back(std::move(c)); return *this; }
  Command& alias(std::string a) { aliases.push_back(std::move(a)); return *this; }
  // Requires a subcommand and prints help as an error when given nothing.
  Command& require_subcommand() { subcommand_required = help_when_empty = true; return *this; }

  const Command* find_subcommand(std::string_view n) const;
  const Arg* find_arg(std::string_view id) const;
};

}  // namespace platform::cli
