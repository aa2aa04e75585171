/*
 * Maps instance names to files named config-<name>.yml under one root directory, and keeps a
 * config.yml pointer that names the default instance. Every path built from a name is first
 * checked so the name cannot leave the directory, and writing or removing also needs the stricter
 * name rule in validate_instance_name. resolve chooses the active name from the caller, the
 * VORNKIT_INSTANCE variable and the pointer file, in that order. list recovers names from the file
 * names found in the root.
 */
#include "spindle/instances.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/os/os.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "yaml.hpp"

namespace fs = std::filesystem;

namespace spindle {
namespace {


std::string trim(std::string_view s) { return std::string(platform::text::trim(s)); }

// True whenever fs::status returns without an error code.
bool readable(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// A name becomes part of a file name: nothing in it may leave the directory.
bool usable_as_file_name(std::string_view name) {
  // Any "..", even inside a name like "a..b", is refused, as are both kinds of slash.
  if (name.find("..") != std::string_view::npos) return false;
  // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above pass; control bytes below 0x20
  // and DEL do not.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// One UTF-8 character starting at i (a broken sequence stands alone).
std::string_view char_at(std::string_view s, std::size_t i) {
  // Takes the decoded sequence's length, so a multi-byte character is returned whole.
  return s.substr(i, platform::text::decode_utf8(s, i).length);
}

}  // namespace

std::string DefaultPointer::to_yaml() const { return yaml::write_mapping({{"default", default_name}}); }

// Other keys are ignored; a file without "default" gives an empty name.
DefaultPointer DefaultPointer::from_yaml(std::string_view text) {
  DefaultPointer out;
  for (auto& [key, value] : yaml::read_mapping(text))
    if (key == "default") out.default_name = std::move(value);
  return out;
}

// The same directory that app_dir() returns.
Instances Instances::on_disk() { return Instances(xdg_config_home() / "vornkit"); }

fs::path Instances::instance_path(std::string_view name) const {
  if (!usable_as_file_name(name))
    throw std::runtime_error(fmt::format("instance name '{}' cannot be used as a file name", name));
  // For example, "work" maps to root/config-work.yml.
  return root_ / ("config-" + std::string(name) + ".yml");
}

bool Instances::instance_exists(std::string_view name) const {
  // The name is checked first, so instance_path cannot throw here; an unusable name simply does
  // not exist.
  return usable_as_file_name(name) && readable(instance_path(name));
}

fs::path Instances::default_pointer_path() const { return root_ / "config.yml"; }

std::optional<std::string> Instances::read_default_pointer() const {
  fs::path path = default_pointer_path();
  if (!readable(path)) return std::nullopt;
  std::string text = read_store_file(path, fmt::format("read {}", path.string()));
  // A blank file counts as having no pointer, before any parsing.
  if (trim(text).empty()) return std::nullopt;
  auto pointer = platform::with_context(fmt::format("parse {}", path.string()), [&] { return DefaultPointer::from_yaml(text); });
  // A value that is blank after trimming also counts as no default.
  std::string name = trim(pointer.default_name);
  if (name.empty()) return std::nullopt;
  return name;
}

void Instances::write_default_pointer(std::string_view name) const {
  // Only names that pass the full rule can become the default.
  if (auto valid = validate_instance_name(name); !valid) throw std::runtime_error(valid.error());
  ensure_app_dir(root_);
  std::string text = platform::with_context("serialize default pointer",
                                            [&] { return DefaultPointer{std::string(name)}.to_yaml(); });
  write_secure(default_pointer_path(), text);
}

std::vector<std::string> Instances::list() const {
  std::vector<std::string> names;
  if (!readable(root_)) return names;
  fs::directory_iterator it = platform::with_context(fmt::format("read {}", root_.string()), [&] {
    std::error_code ec;
    fs::directory_iterator dir(root_, ec);
    if (ec) throw std::system_error(ec);
    return dir;
  });
  std::error_code ec;
  // increment reports errors through ec, and each error is thrown at the top of the next pass or
  // after the loop ends.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw std::system_error(ec);
    std::string file = it->path().filename().string();
    // File names that are not valid UTF-8 are skipped.
    if (!platform::text::valid_utf8(file)) continue;
    // A length over 11 (7 for "config-" plus 4 for ".yml") leaves at least one character:
    // "config-work.yml" has 15 characters and gives substr(7, 4), "work". Names found this way are
    // not validated.
    if (file.size() > 11 && file.starts_with("config-") && file.ends_with(".yml"))
      names.push_back(file.substr(7, file.size() - 11));
  }
  if (ec) throw std::system_error(ec);
  std::sort(names.begin(), names.end());
  return names;
}

void Instances::remove(std::string_view name) const {
  if (auto valid = validate_instance_name(name); !valid) throw std::runtime_error(valid.error());
  fs::path path = instance_path(name);
  // A missing file is reported as an unknown instance instead of being removed without notice.
  if (!readable(path)) throw std::runtime_error(fmt::format("instance '{}' does not exist", name));
  platform::with_context(fmt::format("remove {}", path.string()), [&] {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw std::system_error(ec);
  });
}

std::string Instances::resolve(const std::optional<std::string>& given) const {
  // The pointer file is read before the candidates are weighed, so a pointer that cannot be parsed
  // throws even when a name is given.
  auto pointer = read_default_pointer();
  auto name = resolve_instance_name(given, platform::os::env("VORNKIT_INSTANCE"), pointer);
  if (!name) throw std::runtime_error("no instance configured. Run `vorn auth login --base-url <url>` to create one.");
  return *name;
}

std::optional<std::string> resolve_instance_name(const std::optional<std::string>& given,
                                                 const std::optional<std::string>& env,
                                                 const std::optional<std::string>& pointer) {
  // The order is the argument, then the environment variable, then the pointer; a blank earlier
  // value falls through, so a given "  " with env "work" gives "work".
  for (const auto* candidate : {&given, &env, &pointer}) {
    if (!*candidate) continue;
    std::string trimmed = trim(**candidate);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::expected<void, std::string> validate_instance_name(std::string_view name) {
  if (name.empty()) return std::unexpected("instance name cannot be empty");
  // The first byte must be an ASCII lowercase letter, so a leading digit, '-' or multi-byte
  // character fails.
  if (name[0] < 'a' || name[0] > 'z')
    return std::unexpected(fmt::format("instance name must start with a lowercase letter: '{}'", name));
  // Steps by whole UTF-8 characters, so the error shows 'é' itself rather than one of its bytes.
  for (std::size_t i = 1; i < name.size();) {
    std::string_view ch = char_at(name, i);
    char c = ch[0];
    bool ok = ch.size() == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (!ok)
      return std::unexpected(fmt::format(
          "instance name contains invalid character '{}': only lowercase letters, digits, and '-' allowed", ch));
    i += ch.size();
  }
  return {};
}

}  // namespace spindle
