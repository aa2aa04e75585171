/*
 * Writes configuration files under the temporary home and runs the binary with an environment that
 * points at it. instance and pointer each create the directory first, so they can be called in any
 * order; configure calls both.
 */
#include "cli_env.hpp"

#include <filesystem>
#include <fstream>

namespace vorn::testing {

CliEnv::CliEnv(std::string binary) : binary_(std::move(binary)) {}

std::string CliEnv::dir() const { return home.file("vornkit"); }

void CliEnv::instance(const std::string& name, const std::string& text) const {
  std::filesystem::create_directories(dir());
  // The stream truncates an existing file, so writing an instance again replaces its text.
  std::ofstream(file("config-" + name + ".yml")) << text;
}

void CliEnv::pointer(const std::string& name) const {
  std::filesystem::create_directories(dir());
  std::ofstream(file("config.yml")) << "default: " << name << "\n";
}

void CliEnv::configure(const std::string& name, const std::string& text) const {
  instance(name, text);
  pointer(name);
}

std::map<std::string, std::optional<std::string>> CliEnv::env() const {
  // HOME and XDG_CONFIG_HOME both point at the temporary home.
  return {{"XDG_CONFIG_HOME", home.path()}, {"HOME", home.path()}, {"VORNKIT_INSTANCE", std::nullopt}};
}

ProcessResult CliEnv::run(std::vector<std::string> args) const {
  return run_process(binary_, {.args = std::move(args), .env = env()});
}

ProcessResult CliEnv::run(std::vector<std::string> args, std::string stdin_data, std::string cwd) const {
  return run_process(binary_,
                     {.args = std::move(args), .env = env(), .stdin_data = std::move(stdin_data), .cwd = std::move(cwd)});
}

}  // namespace vorn::testing
