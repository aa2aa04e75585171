// The settings of one YouTrack instance, their YAML file form, and where the
// configuration files live.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "spindle/secret.hpp"
#include "tallow/client.hpp"

namespace spindle {

// Where a loaded configuration came from and where it is saved back.
struct ConfigSource {
  struct Instance {
    std::string name;
  };
  struct File {
    std::filesystem::path path;
  };
  std::variant<Instance, File> where;

  static ConfigSource instance(std::string name) { return {Instance{std::move(name)}}; }
  static ConfigSource file(std::filesystem::path path) { return {File{std::move(path)}}; }
  // "instance 'work'", or the file's path.
  std::string label() const;
};

// Empty text is the only way a field is unset.
struct Config {
  std::string url;
  Secret token;
  std::string default_sprint;
  std::string board_name;

  // Throws with the context "config file not found at {}, ..." or "parse {}".
  static Config load(const std::filesystem::path& path);
  // The default record when the file's metadata cannot be read.
  static Config load_or_default(const std::filesystem::path& path);
  // The configuration named by an explicit file, else by the instance name,
  // VORNKIT_INSTANCE or the default pointer.
  static std::pair<Config, ConfigSource> load_active(const std::optional<std::filesystem::path>& explicit_path,
                                                     const std::optional<std::string>& instance);

  // The file text: "url: ...\ntoken: ...\n" and the two optional keys.
  std::string to_yaml() const;
  static Config from_yaml(std::string_view text);  // throws the reader's error

  void save(const std::filesystem::path& path) const;
  void save_to(const ConfigSource& source) const;
  // Keys "url", "token", "sprint", "board"; the value is stored as passed.
  void set_value(std::string_view key, std::string_view value);
  tallow::Client client() const;
};

// XDG_CONFIG_HOME when set and not empty, else HOME/.config.
std::filesystem::path xdg_config_home();
// xdg_config_home()/vornkit.
std::filesystem::path app_dir();
void ensure_app_dir(const std::filesystem::path& dir);
// The whole text of a file of the store. Anything but a regular file (a
// directory, a FIFO, a device) is refused at once, before a read could wait
// for a writer or read nothing, with the context "read {path}"; a failure to
// open or read the file carries failure_context.
std::string read_store_file(const std::filesystem::path& path, std::string_view failure_context);
// Writes the whole file through a temporary owner-only file renamed over the
// old one, so a failed write never loses the previous content.
void write_secure(const std::filesystem::path& path, std::string_view text);

}  // namespace spindle
