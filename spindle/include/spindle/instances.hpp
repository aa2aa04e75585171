// Named instances: one config-<name>.yml per instance in the application
// directory, and config.yml naming the default one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spindle {

struct DefaultPointer {
  std::string default_name;  // the key `default`

  std::string to_yaml() const;
  static DefaultPointer from_yaml(std::string_view text);
};

class Instances {
 public:
  explicit Instances(std::filesystem::path root) : root_(std::move(root)) {}
  static Instances on_disk();

  const std::filesystem::path& root() const { return root_; }
  // root/config-<name>.yml. Throws for a name that cannot be a file name
  // (path separators, "..", NUL or control characters).
  std::filesystem::path instance_path(std::string_view name) const;
  bool instance_exists(std::string_view name) const;
  std::filesystem::path default_pointer_path() const;

  std::optional<std::string> read_default_pointer() const;
  void write_default_pointer(std::string_view name) const;
  std::vector<std::string> list() const;
  void remove(std::string_view name) const;
  // The given name, VORNKIT_INSTANCE, then the pointer (each trimmed).
  std::string resolve(const std::optional<std::string>& given) const;

 private:
  std::filesystem::path root_;
};

// The first value that is not blank, trimmed.
std::optional<std::string> resolve_instance_name(const std::optional<std::string>& given,
                                                 const std::optional<std::string>& env,
                                                 const std::optional<std::string>& pointer);

// A lowercase letter, then lowercase letters, digits and '-'.
std::expected<void, std::string> validate_instance_name(std::string_view name);

// The first label of the URL's domain host, lowercased and validated.
std::string derive_instance_from_url(std::string_view url);

}  // namespace spindle
