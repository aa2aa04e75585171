// `vorn issue attachment list|add|get|remove`.
#include "commands/issue/attachment.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fstream>
#endif

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "spindle/config.hpp"
#include "tallow/api/attachments.hpp"
#include "tallow/errors.hpp"
#include "tallow/json/record.hpp"
#include "tallow/output.hpp"

namespace vorn::commands::issue::attachment {

namespace fs = std::filesystem;

std::string format_size(std::int64_t bytes) {
  constexpr std::int64_t kb = 1024, mb = kb * 1024, gb = mb * 1024;
  if (bytes < kb) return fmt::format("{} B", bytes < 0 ? 0 : bytes);
  if (bytes < mb) return fmt::format("{:.2f} KB", static_cast<double>(bytes) / kb);
  if (bytes < gb) return fmt::format("{:.2f} MB", static_cast<double>(bytes) / mb);
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / gb);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F, the C1 controls, in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

namespace {

[[noreturn]] void throw_os(int error) { throw std::system_error(error, std::generic_category()); }

#ifndef _WIN32
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}
#endif

// Creates or truncates the file in place: what any writer does with a link,
// a device or a name the temporary file could not be made beside.
void write_in_place(const std::string& path, std::string_view bytes) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_os(errno);
  try {
    write_all(fd, bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw_os(errno);
#else
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  if (!out) throw_os(errno ? errno : EIO);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw_os(EIO);
#endif
}

// Replaces the destination with the bytes. A regular file (or a new one) is
// written beside it and renamed over it, so a full disk or a broken
// connection never leaves half a file where the old one was.
void write_file(const std::string& path, std::string_view bytes) {
#ifndef _WIN32
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw_os(errno);
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, bytes);
  if (exists) {
    // Truncating would be refused for a file we may not write; so is this.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) throw_os(errno);
    ::close(probe);
  }
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.vorn-{:08x}", path, rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return write_in_place(path, bytes);  // the OS names what is wrong with the path itself
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw_os(error);
  };
  // The permissions carry over; set-id bits never do.
  if (exists && ::fchmod(fd, st.st_mode & 0777) != 0) fail(errno);
  try {
    write_all(fd, bytes);
  } catch (const std::system_error& error) {
    fail(error.code().value());
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    throw_os(error);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    throw_os(error);
  }
#else
  write_in_place(path, bytes);
#endif
}

void list(const spindle::Config& config, const IssueAttachmentListArgs& args) {
  const auto client = config.client();
  const auto attachments = platform::with_context(
      "list attachments", [&] { return tallow::api::list_attachments(client, args.issue_id); });
  if (args.json) {
    print_line(tallow::json::to_pretty(attachments));
    return;
  }
  if (attachments.empty()) {
    print_line(fmt::format("No attachments on {}.", args.issue_id));
    return;
  }
  platform::term::Table table({"ID", "NAME", "SIZE", "CREATED"});
  for (const auto& a : attachments) {
    table.add_row({a.id, a.name, format_size(a.size), tallow::output::format_millis(a.created)});
  }
  print_line(table.render_for_stdout());
}

void add(const spindle::Config& config, const IssueAttachmentAddArgs& args) {
  const auto client = config.client();
  const std::string file = args.file.string();
  std::error_code ec;
  if (!fs::is_regular_file(args.file, ec)) throw std::runtime_error(fmt::format("{} is not a regular file", file));
  if (dry_run()) {
    say(fmt::format("DRY-RUN: would attach {} to {}.", file, args.issue_id));
    return;
  }
  const auto created = platform::with_context(
      fmt::format("upload {}", file), [&] { return tallow::api::upload_attachment(client, args.issue_id, file); });
  say(fmt::format("Attached {} to {}.", created.empty() ? file : created.front().name, args.issue_id));
}

void get(const spindle::Config& config, const IssueAttachmentGetArgs& args) {
  const auto client = config.client();
  const auto attachments = platform::with_context("list attachments to find target", [&] {
    return tallow::api::list_attachments(client, args.issue_id);
  });
  const tallow::model::Attachment* target = nullptr;
  for (const auto& a : attachments) {
    if (a.name == args.name) {
      target = &a;
      break;
    }
  }
  if (target == nullptr) {
    throw std::runtime_error(fmt::format("no attachment named `{}` on {}", args.name, args.issue_id));
  }
  if (!args.output && !is_plain_file_name(target->name)) {
    throw std::runtime_error(fmt::format(
        "attachment name `{}` is not a plain file name; pass --output to choose where to save it", target->name));
  }
  const std::string destination = args.output ? args.output->string() : target->name;

  tallow::DownloadedFile file;
  try {
    file = tallow::api::download_attachment(client, target->url);
  } catch (const tallow::ApiError& error) {
    // The HTML refusal is a message of its own; only failed requests get the context.
    if (error.kind() != tallow::ApiError::Kind::Client) throw;
    std::throw_with_nested(platform::ContextError(fmt::format("download {}", target->url)));
  }
  platform::with_context(fmt::format("write {}", destination), [&] { write_file(destination, file.bytes); });
  print_line(fmt::format("Saved {} ({} bytes) to {}.", target->name, file.bytes.size(), destination));
}

void remove(const spindle::Config& config, const IssueAttachmentRemoveArgs& args) {
  const auto client = config.client();
  if (dry_run()) {
    say(fmt::format("DRY-RUN: would remove attachment {} from {}.", args.attachment_id, args.issue_id));
    return;
  }
  platform::with_context(fmt::format("delete attachment {}", args.attachment_id), [&] {
    tallow::api::delete_attachment(client, args.issue_id, args.attachment_id);
  });
  say(fmt::format("Removed attachment {} from {}.", args.attachment_id, args.issue_id));
}

}  // namespace

void run(const spindle::Config& config, const IssueAttachmentCommands& command) {
  std::visit(overloaded{
                 [&](const IssueAttachmentListArgs& a) { list(config, a); },
                 [&](const IssueAttachmentAddArgs& a) { add(config, a); },
                 [&](const IssueAttachmentGetArgs& a) { get(config, a); },
                 [&](const IssueAttachmentRemoveArgs& a) { remove(config, a); },
             },
             command);
}

}  // namespace vorn::commands::issue::attachment
