// The files attached to an issue: listed, downloaded as Base64, uploaded from
// a path or from Base64 content, removed.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base64.hpp"
#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"
#include "tallow/api/attachments.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {

namespace {

constexpr std::uint64_t upload_limit = 26'214'400;  // 25 MiB, inclusive

struct PathSource {
  std::string path;
};
struct BytesSource {
  std::string file_name;
  std::string bytes;
};
using UploadSource = std::variant<PathSource, BytesSource>;

std::expected<UploadSource, platform::mcp::ErrorObject> resolve_upload_source(std::optional<std::string> file_path,
                                                                              std::optional<std::string> content,
                                                                              std::optional<std::string> filename) {
  using error::invalid_params;
  if (file_path && content) return std::unexpected(invalid_params("provide either file_path or content, not both"));
  if (file_path) return PathSource{std::move(*file_path)};
  if (!content) return std::unexpected(invalid_params("provide a file_path or base64 content to upload"));
  if (!filename) return std::unexpected(invalid_params("filename is required when uploading base64 content"));
  auto name = tallow::api::file_name_of(*filename);
  if (!name) return std::unexpected(invalid_params("filename is not a valid file name"));
  auto bytes = base64::decode(*content);
  if (!bytes) return std::unexpected(invalid_params(fmt::format("content is not valid base64: {}", bytes.error())));
  if (bytes->size() > upload_limit)
    return std::unexpected(invalid_params(
        fmt::format("attachment is {} bytes, which exceeds the {}-byte limit", bytes->size(), upload_limit)));
  return BytesSource{std::move(*name), std::move(*bytes)};
}

// Checks on the path's metadata (links followed) that are argument faults.
std::optional<platform::mcp::ErrorObject> check_upload_path(const std::string& path) {
  std::error_code failed;
  const auto status = std::filesystem::status(path, failed);
  if (failed) return error::invalid_params(fmt::format("cannot read {}: {}", path, failed.message()));
  if (status.type() == std::filesystem::file_type::regular) {
    const std::uint64_t size = std::filesystem::file_size(path, failed);
    if (!failed && size > upload_limit)
      return error::invalid_params(
          fmt::format("{} is {} bytes, which exceeds the {}-byte limit", path, size, upload_limit));
  }
  return std::nullopt;
}

Json attachments_json(const std::vector<tallow::model::Attachment>& attachments) {
  return tallow::json::to_value(attachments);
}

}  // namespace

ToolResult list_issue_attachments(const ToolCall& call, IssueIdArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  return json(attachments_json(tallow::api::list_attachments(call.yt(), args.issue_id)));
}

ToolResult get_issue_attachment(const ToolCall& call, AttachmentIdArgs args) {
  // The attachment id is only compared with the listing, never put in a path.
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  const auto attachments = tallow::api::list_attachments(call.yt(), args.issue_id);
  const tallow::model::Attachment* found = nullptr;
  for (const auto& attachment : attachments) {
    if (attachment.id == args.attachment_id) {
      found = &attachment;
      break;
    }
  }
  if (found == nullptr)
    return std::unexpected(
        error::invalid_params(fmt::format("no attachment with id {} on issue {}", args.attachment_id, args.issue_id)));
  const auto file = tallow::api::download_attachment(call.yt(), found->url);
  Json out = Json::object();
  out["id"] = found->id;
  out["name"] = found->name;
  out["url"] = found->url;
  out["size"] = found->size;
  out["mimeType"] = found->mime_type;
  out["content_base64"] = base64::encode(file.bytes);
  return json(out);
}

ToolResult add_issue_attachment(const ToolCall& call, AddAttachmentArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  auto source = resolve_upload_source(std::move(args.file_path), std::move(args.content), std::move(args.filename));
  if (!source) return std::unexpected(std::move(source.error()));

  std::vector<tallow::model::Attachment> created;
  if (auto* from_path = std::get_if<PathSource>(&*source)) {
    // A web caller must not reach the files of the machine that serves it.
    if (call.source == SourceKind::PerAccount)
      return std::unexpected(error::invalid_params(
          "file_path is not available through the web service; send the file as base64 `content` with a `filename`"));
    if (auto refused = check_upload_path(from_path->path)) return std::unexpected(std::move(*refused));
    created = tallow::api::upload_attachment(call.yt(), args.issue_id, from_path->path, upload_limit);
  } else {
    auto& bytes = std::get<BytesSource>(*source);
    // Sent straight from memory: nothing is staged on disk.
    created = tallow::api::upload_attachment_bytes(call.yt(), args.issue_id, bytes.file_name, std::move(bytes.bytes));
  }
  return json(attachments_json(created));
}

ToolResult delete_issue_attachment(const ToolCall& call, DeleteAttachmentArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  if (auto refused = refuse_bad_id("attachment_id", args.attachment_id)) return std::unexpected(std::move(*refused));
  tallow::api::delete_attachment(call.yt(), args.issue_id, args.attachment_id);
  Json out = Json::object();
  out["ok"] = true;
  out["issue_id"] = args.issue_id;
  out["attachment_id"] = args.attachment_id;
  return json(out);
}

}  // namespace marrow::tools::issues
