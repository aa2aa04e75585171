/*
 * Handles issue attachments: listing them, uploading a local file as a multipart form, downloading
 * one by URL and deleting one. Uploading reads the file under an optional size limit, takes the
 * attachment name from the path through file_name_of and requires it to be valid UTF-8 before
 * anything is sent. A download whose response looks like an HTML page is refused instead of being
 * returned as file bytes. Every network call here runs inside as_api_error.
 */
#include "tallow/api/attachments.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/os/files.hpp"
#include "platform/os/os.hpp"
#include "platform/text.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

namespace {

std::string attachments_path(std::string_view issue_id) {
  return fmt::format("/api/issues/{}/attachments?fields={}", path_segment(issue_id), attachment_fields);
}

}  // namespace

// The last real component of a path, without touching the file system. Windows style:
// "C:\dir\a.txt" gives "a.txt" and "\\server\share\x\f.txt" gives "f.txt". Either style: "a//b/"
// gives "b", while "/", "." and "a/.." give none.
std::optional<std::string> file_name_of(std::string_view path, PathStyle style) {
  const bool windows = style == PathStyle::Windows;
  // Backslash separates components only in Windows style; in the other style it stays part of the
  // name.
  auto separator = [&](char c) { return c == '/' || (windows && c == '\\'); };
  if (windows) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A drive letter and colon are dropped first, so "C:" alone leaves an empty path and no name.
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':') {
      path.remove_prefix(2);
    } else if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
      // "\\server\share\" and "\\?\C:\" carry two components of prefix.
      path.remove_prefix(2);
      for (int i = 0; i < 2; ++i) {
        std::size_t at = 0;
        while (at < path.size() && !separator(path[at])) ++at;
        // A prefix missing either of its two components, such as "\\server" or "\\server\share",
        // leaves no name.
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
    // Empty parts from doubled or trailing separators, and ".", are skipped, so "dir/./" still
    // yields "dir".
    if (!part.empty() && part != ".") last = part;
    // The final part has no separator after it, so the whole remainder is consumed and the loop
    // ends.
    path.remove_prefix(at == path.size() ? at : at + 1);
  }
  // Only a final ".." is refused; "a/../b" yields "b".
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::vector<model::Attachment> list_attachments(const Client& client, std::string_view issue_id) {
  const std::string path = attachments_path(issue_id);
  return as_api_error([&] { return fetch_all_pages<model::Attachment>(client, path); });
}

std::string read_regular_file(std::string_view path, std::optional<std::uint64_t> limit) {
  auto bytes = platform::os::read_regular_file(std::string(path), limit);
  if (!bytes) raise(ApiError::invalid(fmt::format("read {}: {}", path, bytes.error())));
  return std::move(*bytes);
}

std::vector<model::Attachment> upload_attachment(const Client& client, std::string_view issue_id,
                                                 std::string_view path, std::optional<std::uint64_t> limit) {
  std::string bytes = read_regular_file(path, limit);
  const auto name = file_name_of(path);
  // The file is read before the name is checked, so a read failure is reported ahead of an invalid
  // filename.
  if (!name || !platform::text::valid_utf8(*name)) raise(ApiError::invalid(fmt::format("invalid filename: {}", path)));
  return upload_attachment_bytes(client, issue_id, *name, std::move(bytes));
}

std::vector<model::Attachment> upload_attachment_bytes(const Client& client, std::string_view issue_id,
                                                       std::string_view file_name, std::string bytes) {
  const std::string path = attachments_path(issue_id);
  MultipartForm form;
  // A single form part named "file" carries the derived file name and the file's bytes.
  form.parts.push_back(FormPart{"file", std::string(file_name), std::nullopt, std::move(bytes)});
  return as_api_error([&] { return client.post_multipart_json<std::vector<model::Attachment>>(path, form); });
}

DownloadedFile download_attachment(const Client& client, std::string_view url) {
  DownloadedFile file = as_api_error([&] { return client.download(url); });
  // Both the Content-Type and the bytes go to response_is_html, so the message can quote the type
  // when the server sent one.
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
