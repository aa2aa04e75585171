// A temporary home for running the real binary: XDG_CONFIG_HOME and HOME
// point at it and no instance is chosen through the environment, so a test
// sees only the configuration it writes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace vorn::testing {

class CliEnv {
 public:
  explicit CliEnv(std::string binary);

  TempDir home;

  std::string dir() const;  // the configuration directory, HOME/vornkit
  std::string file(const std::string& name) const { return dir() + "/" + name; }
  // config-NAME.yml holding the text.
  void instance(const std::string& name, const std::string& text) const;
  // config.yml naming the default instance.
  void pointer(const std::string& name) const;
  // Both: the instance, made the default.
  void configure(const std::string& name, const std::string& text) const;

  std::map<std::string, std::optional<std::string>> env() const;
  ProcessResult run(std::vector<std::string> args) const;
  // With standard input fed and, when cwd is not empty, another working directory.
  ProcessResult run(std::vector<std::string> args, std::string stdin_data, std::string cwd = {}) const;

 private:
  std::string binary_;
};

}  // namespace vorn::testing
