/*
 * Loads, saves and checks the configuration record and the files kept in the application
 * directory. Reads go through read_store_file, which turns away anything but a regular file, and
 * then through from_yaml and the flat YAML reader. Writes go through to_yaml and write_secure,
 * which creates the parent directories and writes a temporary file that is then renamed over the
 * target. Token text that passes through plain strings is wiped with sodium_memzero after use.
 * load_active picks an explicit file or a named instance and returns a ConfigSource, so save_to
 * writes back to the place the record was loaded from.
 */
#include "spindle/config.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/os/files.hpp"
#include "spindle/instances.hpp"
#include "yaml.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace spindle {

std::string ConfigSource::label() const {
  if (auto* i = std::get_if<Instance>(&where)) return fmt::format("instance '{}'", i->name);
  return std::get<File>(where).path.string();
}

namespace {

// The errno value is wrapped in the generic category, so the exception's message is the system's
// text for that code.
[[noreturn]] void throw_os(int error) { throw std::system_error(error, std::generic_category()); }

// Directories that already exist are not an error, and a failure is thrown under the context
// "create {dir}".
void create_dirs(const fs::path& dir) {
  platform::with_context(fmt::format("create {}", dir.string()), [&] {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::system_error(ec);
  });
}

#ifndef _WIN32
void write_replacing(const fs::path& path, std::string_view text) {
  // A fresh owner-only file beside the target, renamed over it once complete.
  std::random_device rd;
  fs::path tmp = path;
  // The suffix is one random 32-bit value as eight hex digits, for example
  // config-work.yml.tmp-1a2b3c4d. O_EXCL makes the open fail rather than reuse a file that already
  // has that name.
  tmp += fmt::format(".tmp-{:08x}", rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw_os(errno);
  // Closes and unlinks the temporary file before throwing, so a failed write leaves no stray file
  // and the target stays untouched.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw_os(error);
  };
  std::size_t done = 0;
  // write may store only part of the buffer, so the loop moves done forward until everything is
  // written, and it retries when interrupted by a signal (EINTR).
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync runs before the rename, so the name never points at content that has not reached the
  // disk.
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(tmp.c_str());
    throw_os(error);
  }
  // On POSIX, rename replaces the target in one step, so readers see either the old file or the
  // new one; on failure only the temporary file is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(tmp.c_str());
    throw_os(error);
  }
}
#else
// A fixed ".tmp" suffix and the stream's default permissions are used here; the rename still
// leaves the old file in place until the new one is complete.
void write_replacing(const fs::path& path, std::string_view text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Any stream failure during the write or flush is reported as EIO.
    if (!out) throw_os(EIO);
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp);
    throw std::system_error(ec);
  }
}
#endif

// The cause is nested under a ContextError, so the context comes first and the cause stays
// available beneath it.
[[noreturn]] void fail(std::string_view context, const std::string& cause) {
  try {
    throw std::runtime_error(cause);
  } catch (...) {
    std::throw_with_nested(platform::ContextError(std::string(context)));
  }
}

}  // namespace

std::string read_store_file(const fs::path& path, std::string_view failure_context) {
  // The kind is looked at without opening, so a FIFO never holds the read;
  // the reader checks it again on the open file.
  std::error_code ec;
  // If status reports an error or the path does not exist, this step does nothing, and the read
  // below reports the problem under failure_context.
  if (const auto status = fs::status(path, ec); !ec && fs::exists(status) && !fs::is_regular_file(status))
    fail(fmt::format("read {}", path.string()), "not a regular file");
  auto bytes = platform::os::read_regular_file(path.string());
  if (!bytes) fail(failure_context, bytes.error());
  return std::move(*bytes);
}

fs::path xdg_config_home() {
  // Taken as an operating-system string: it need not be valid Unicode.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset, so the code falls back to HOME/.config.
  if (xdg != nullptr && *xdg != '\0') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr) throw std::runtime_error("HOME not set");
  return fs::path(home) / ".config";
}

fs::path app_dir() { return xdg_config_home() / "vornkit"; }

void ensure_app_dir(const fs::path& dir) { create_dirs(dir); }

void write_secure(const fs::path& path, std::string_view text) {
  // A bare file name has no parent path, so no directory is created for it.
  if (path.has_parent_path()) create_dirs(path.parent_path());
  platform::with_context(fmt::format("write {}", path.string()), [&] { write_replacing(path, text); });
}

Config Config::from_yaml(std::string_view text) {
  Config config;
  // Unknown keys are ignored and missing keys leave their fields empty. Because the reader returns
  // only text values, a quoted 'true' arrives as text.
  for (auto& [key, value] : yaml::read_mapping(text)) {
    if (key == "url") config.url = std::move(value);
    else if (key == "token") config.token.set(value);
    else if (key == "default_sprint") config.default_sprint = std::move(value);
    else if (key == "board_name") config.board_name = std::move(value);
    // Only the token's string is wiped, after its text has been copied into the Secret.
    if (key == "token") sodium_memzero(value.data(), value.size());
  }
  return config;
}

std::string Config::to_yaml() const {
  // url and token are always written, even when empty; the two optional keys are written only when
  // they are set.
  std::vector<std::pair<std::string, std::string>> pairs{{"url", url}, {"token", token.expose()}};
  if (!default_sprint.empty()) pairs.emplace_back("default_sprint", default_sprint);
  if (!board_name.empty()) pairs.emplace_back("board_name", board_name);
  std::string text = yaml::write_mapping(pairs);
  // pairs[1] is the plain copy of the token taken by expose(), wiped once the text has been built.
  sodium_memzero(pairs[1].second.data(), pairs[1].second.size());
  return text;
}

Config Config::load(const fs::path& path) {
  std::string text = read_store_file(
      path, fmt::format("config file not found at {}, please run 'vorn auth login --base-url <url>'", path.string()));
  Config config = platform::with_context(fmt::format("parse {}", path.string()), [&] { return from_yaml(text); });
  sodium_memzero(text.data(), text.size());
  return config;
}

// A record with every field empty is returned when fs::status reports an error code; any other
// case goes on to a full load, which can still throw.
Config Config::load_or_default(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return Config{};
  return load(path);
}

void Config::save(const fs::path& path) const {
  std::string text = platform::with_context("serialize config", [&] { return to_yaml(); });
  write_secure(path, text);
  sodium_memzero(text.data(), text.size());
}

void Config::save_to(const ConfigSource& source) const {
  // A File source saves to its own path; an Instance source is mapped to
  // app_dir()/config-<name>.yml, and instance_path throws for names that cannot be file names.
  if (auto* file = std::get_if<ConfigSource::File>(&source.where)) return save(file->path);
  save(Instances(app_dir()).instance_path(std::get<ConfigSource::Instance>(source.where).name));
}

void Config::set_value(std::string_view key, std::string_view value) {
  // The command keys differ from the file keys: "sprint" sets default_sprint and "board" sets
  // board_name.
  if (key == "url") url = value;
  else if (key == "token") token.set(value);
  else if (key == "sprint") default_sprint = value;
  else if (key == "board") board_name = value;
  else throw std::runtime_error(fmt::format("unknown config key: {} (valid: url, token, sprint, board)", key));
}

tallow::Client Config::client() const {
  // Both values are needed before a client is built.
  if (url.empty() || token.empty())
    throw std::runtime_error("url and token must be set; run 'vorn auth login --base-url <url>'");
  return tallow::Client(url, token);
}

std::pair<Config, ConfigSource> Config::load_active(const std::optional<fs::path>& explicit_path,
                                                    const std::optional<std::string>& instance) {
  // An explicit path skips the instance store completely, and the returned File source makes later
  // saves go back to that same path.
  if (explicit_path) return {load(*explicit_path), ConfigSource::file(*explicit_path)};
  Instances store(app_dir());
  // resolve throws when no name comes from the argument, VORNKIT_INSTANCE or the pointer file.
  std::string name = store.resolve(instance);
  fs::path path = store.instance_path(name);
  // The outer context names the instance, on top of load's own "parse" or "not found" context.
  Config config = platform::with_context(fmt::format("load instance '{}' from {}", name, path.string()),
                                         [&] { return load(path); });
  return {std::move(config), ConfigSource::instance(std::move(name))};
}

}  // namespace spindle
