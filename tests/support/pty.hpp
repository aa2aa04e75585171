// Runs a real executable with a pseudo-terminal as its controlling terminal,
// for programs that read secrets from the terminal rather than stdin.
#pragma once

#include <string>
#include <string_view>

#include "process.hpp"

namespace vorn::testing {

struct TerminalResult {
  int exit_code = -1;  // -1 when ended by a signal or the time ran out
  bool timed_out = false;
  bool prompt_seen = false;
  std::string out;       // standard output (a pipe)
  std::string err;       // standard error (a pipe)
  std::string terminal;  // everything written to the terminal
};

// Standard input is the terminal too. Once `prompt` has appeared on the
// terminal, `typed` is written there as if from the keyboard. options.stdin_data
// and options.cwd are not used.
TerminalResult run_with_terminal(const std::string& program, const ProcessOptions& options, std::string_view prompt,
                                 const std::string& typed);

}  // namespace vorn::testing
