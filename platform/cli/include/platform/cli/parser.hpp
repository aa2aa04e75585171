// Parsing the process arguments against a grammar, and the help texts.
// The library never prints: a usage error, help or version comes back as an
// Exit carrying the text, the stream and the status the program ends with.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.hpp"

namespace platform::cli {

enum class ValueSource { defaulted, env, command_line };

struct ArgValue {
  ValueSource source = ValueSource::defaulted;
  std::vector<std::string> values;  // texts are valid UTF-8; paths are raw bytes
  unsigned count = 0;               // occurrences (flags and counts)
};

// The values of one command level by argument id, and the chosen subcommand.
class Matches {
 public:
  bool contains(std::string_view id) const { return args_.contains(std::string(id)); }
  bool flag(std::string_view id) const;
  std::uint8_t count(std::string_view id) const;
  std::optional<std::string> value(std::string_view id) const;
  std::vector<std::string> values(std::string_view id) const;
  std::optional<ValueSource> source(std::string_view id) const;

  const std::string* subcommand_name() const { return sub_ ? &sub_name_ : nullptr; }
  const Matches* subcommand() const { return sub_.get(); }

  // Used by the parser.
  std::map<std::string, ArgValue, std::less<>>& args() { return args_; }
  const std::map<std::string, ArgValue, std::less<>>& args() const { return args_; }
  void set_subcommand(std::string name, std::unique_ptr<Matches> m) {
    sub_name_ = std::move(name);
    sub_ = std::move(m);
  }
  Matches* subcommand_mut() { return sub_.get(); }

 private:
  std::map<std::string, ArgValue, std::less<>> args_;
  std::string sub_name_;
  std::shared_ptr<Matches> sub_;
};

// How the process ends instead of running a command.
struct Exit {
  int status = 0;        // 0 for help and version, 2 for usage errors
  bool to_stdout = true;
  std::string text;
};

struct ParseOptions {
  std::string bin_name = "vorn";  // program name as invoked
  bool color_stdout = false;
  bool color_stderr = false;
};

std::expected<Matches, Exit> parse(const Command& root, std::span<const std::string> args,
                                   const ParseOptions& options = {});

// The help of the command at the end of path (names below the root).
std::string render_help(const Command& root, std::span<const std::string> path, bool long_form,
                        const ParseOptions& options = {});

// An error in the parser's layout ("error: " and the message), exit status 2;
// for faults found while building records from the parse result.
Exit usage_error(std::string_view message, bool color = false);

// Arguments in effect at the end of path: the command's own, then the
// global ones of its ancestors that it does not shadow by id.
std::vector<const Arg*> effective_args(const Command& root, std::span<const std::string> path);

}  // namespace platform::cli
