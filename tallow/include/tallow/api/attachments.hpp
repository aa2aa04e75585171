// The files attached to an issue: listing, upload, download and removal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/work_item.hpp"

namespace tallow::api {

inline constexpr std::string_view attachment_fields = "id,name,url,size,mimeType,created,author(login,fullName)";

// How a path separates its components: "/" only, or "/" and "\" with a
// drive ("C:") or server ("\\host\share") prefix in front.
enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle host_path_style = PathStyle::Windows;
#else
inline constexpr PathStyle host_path_style = PathStyle::Posix;
#endif

// The last component of a path, trailing separators and "." components
// ignored; none for "", ".", a root, a bare prefix or a path ending in "..".
std::optional<std::string> file_name_of(std::string_view path, PathStyle style = host_path_style);

// Every attachment of the issue, in YouTrack's order (pages of 100).
std::vector<model::Attachment> list_attachments(const Client& client, std::string_view issue_id);

// The bytes of a regular file, symbolic links followed. Anything else (a
// directory, FIFO or device) is refused before a byte is read, and with a
// limit no more than limit + 1 bytes are ever read, so a file that grows
// past it fails instead of being held whole. Failures are ApiError::Invalid
// "read <path>: <reason>".
std::string read_regular_file(std::string_view path, std::optional<std::uint64_t> limit = std::nullopt);

// The file at path sent as one multipart part "file" named after the path's
// last component ("invalid filename: <path>" when it has none or it is not
// UTF-8); the records YouTrack created.
std::vector<model::Attachment> upload_attachment(const Client& client, std::string_view issue_id,
                                                 std::string_view path,
                                                 std::optional<std::uint64_t> limit = std::nullopt);
// The same for bytes held in memory under a file name.
std::vector<model::Attachment> upload_attachment_bytes(const Client& client, std::string_view issue_id,
                                                       std::string_view file_name, std::string bytes);

// An attachment's url fetched against the client's base URL; an HTML page in
// its place (YouTrack's web UI) is ApiError::Invalid.
DownloadedFile download_attachment(const Client& client, std::string_view url);

// One DELETE of the attachment, sent once.
void delete_attachment(const Client& client, std::string_view issue_id, std::string_view attachment_id);

}  // namespace tallow::api
