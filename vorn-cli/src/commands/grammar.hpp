// Small pieces every family's grammar and record building share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands {

platform::cli::Arg json_flag(const char* help);
platform::cli::Arg u32_option(const char* id, const char* long_name, const char* value_name, const char* help);
void add_args(platform::cli::Command& command, std::vector<platform::cli::Arg> args);
platform::cli::Command with(platform::cli::Command command, std::vector<platform::cli::Arg> args);

// Grammar and records disagree; shown as a usage error.
struct BuildError {
  std::string message;
};

std::optional<std::string> text(const platform::cli::Matches& m, const char* id);
std::optional<std::uint32_t> number(const platform::cli::Matches& m, const char* id);
// These throw BuildError.
std::string required(const platform::cli::Matches& m, const char* id);
const platform::cli::Matches& sub(const platform::cli::Matches& m);
[[noreturn]] void unknown(const std::string& name);

// std::visit over a family's subcommand records.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

// The record `build` returns, or the message of the BuildError it threw.
template <class Build>
auto building(Build build) -> std::expected<decltype(build()), std::string> {
  try {
    return build();
  } catch (const BuildError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace vorn::commands
