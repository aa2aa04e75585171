#include "tallow/api/attachments.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

namespace {

std::string attachments_path(std::string_view issue_id) {
  return fmt::format("/api/issues/{}/attachments?fields={}", path_segment(issue_id), attachment_fields);
}

bool valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

[[noreturn]] void read_failed(std::string_view path, std::string_view reason) {
  raise(ApiError::invalid(fmt::format("read {}: {}", path, reason)));
}

// Refuses what is not a regular file, with the text a read would give for
// a directory.
void require_regular(std::string_view path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) read_failed(path, os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) read_failed(path, "not a regular file");
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> file_name_of(std::string_view path, PathStyle style) {
  const bool windows = style == PathStyle::Windows;
  auto separator = [&](char c) { return c == '/' || (windows && c == '\\'); };
  if (windows) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':') {
      path.remove_prefix(2);
    } else if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
      // "\\server\share\" and "\\?\C:\" carry two components of prefix.
      path.remove_prefix(2);
      for (int i = 0; i < 2; ++i) {
        std::size_t at = 0;
        while (at < path.size() && !separator(path[at])) ++at;
        if (at == path.size()) return std::nullopt;
        path.remove_prefix(at + 1);
      }
    }
  }
  std::optional<std::string_view> last;
  while (!path.empty()) {
    std::size_t at = 0;
    while (at < path.size() && !separator(path[at])) ++at;
    const std::string_view part = path.substr(0, at);
    if (!part.empty() && part != ".") last = part;
    path.remove_prefix(at == path.size() ? at : at + 1);
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::vector<model::Attachment> list_attachments(const Client& client, std::string_view issue_id) {
  const std::string path = attachments_path(issue_id);
  return as_api_error([&] { return fetch_all_pages<model::Attachment>(client, path); });
}

std::string read_regular_file(std::string_view path, std::optional<std::uint64_t> limit) {
  const std::string name(path);
  // Checked before opening, so that no device or FIFO is ever opened, and
  // again on the open descriptor, in case the path was swapped meanwhile.
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) read_failed(path, os_error(errno));
  require_regular(path, st);
  Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) read_failed(path, os_error(errno));
  if (::fstat(fd.get(), &st) != 0) read_failed(path, os_error(errno));
  require_regular(path, st);

  const std::uint64_t cap = limit ? *limit + 1 : std::numeric_limits<std::uint64_t>::max();
  auto too_large = [&] { read_failed(path, fmt::format("larger than the {}-byte limit", *limit)); };
  if (limit && static_cast<std::uint64_t>(st.st_size) > *limit) too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), cap)));
  char buffer[65536];
  while (out.size() < cap) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - out.size()));
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      read_failed(path, os_error(errno));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  if (limit && out.size() > *limit) too_large();
  return out;
}

std::vector<model::Attachment> upload_attachment(const Client& client, std::string_view issue_id,
                                                 std::string_view path, std::optional<std::uint64_t> limit) {
  std::string bytes = read_regular_file(path, limit);
  const auto name = file_name_of(path);
  if (!name || !valid_utf8(*name)) raise(ApiError::invalid(fmt::format("invalid filename: {}", path)));
  return upload_attachment_bytes(client, issue_id, *name, std::move(bytes));
}

std::vector<model::Attachment> upload_attachment_bytes(const Client& client, std::string_view issue_id,
                                                       std::string_view file_name, std::string bytes) {
  const std::string path = attachments_path(issue_id);
  MultipartForm form;
  form.parts.push_back(FormPart{"file", std::string(file_name), std::nullopt, std::move(bytes)});
  return as_api_error([&] { return client.post_multipart_json<std::vector<model::Attachment>>(path, form); });
}

DownloadedFile download_attachment(const Client& client, std::string_view url) {
  DownloadedFile file = as_api_error([&] { return client.download(url); });
  if (response_is_html(file.content_type, file.bytes)) {
    const std::string type = file.content_type ? fmt::format(" (Content-Type: {})", *file.content_type) : "";
    raise(ApiError::invalid(fmt::format("attachment download from {} returned an HTML page{} instead of file bytes; "
                                        "the YouTrack web UI was served rather than the file endpoint",
                                        file.url, type)));
  }
  return file;
}

void delete_attachment(const Client& client, std::string_view issue_id, std::string_view attachment_id) {
  const std::string path =
      fmt::format("/api/issues/{}/attachments/{}", path_segment(issue_id), path_segment(attachment_id));
  as_api_error([&] { client.delete_ignore(path); });
}

}  // namespace tallow::api
