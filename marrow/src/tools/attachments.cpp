// The files attached to an issue: listed, downloaded as Base64, uploaded from
// a path or from Base64 content, removed.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base64.hpp"
#include "catalogue.hpp"
#include "common_args.hpp"
#include "marrow/error.hpp"
#include "platform/working_memory.hpp"
#include "tallow/api/attachments.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {
namespace {

// Arguments of get_issue_attachment; attachment_id is matched against the listing of issue_id, so
// an id not on that listing yields the "no attachment" error.
struct AttachmentIdArgs {
  std::string issue_id;
  std::string attachment_id;
  std::optional<bool> dry_run;
};

// Arguments of add_issue_attachment; any mix of the three optional inputs gets past parsing, and
// resolve_upload_source decides which mix is valid.
struct AddAttachmentArgs {
  std::string issue_id;
  std::optional<std::string> file_path;
  std::optional<std::string> content;
  std::optional<std::string> filename;
  std::optional<bool> dry_run;
};

// Arguments of delete_issue_attachment, described by the hand-written Descriptor below rather than
// by MARROW_ARGS.
struct DeleteAttachmentArgs {
  std::string issue_id;
  std::string attachment_id;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::issues

// The attachment id is only compared with the listing, never put in a path.
MARROW_ARGS(issues, AttachmentIdArgs, ARG(issue_id, TXT(issue_id)).in_path(), ARG(attachment_id, TXT(attachment_id)),
            DRY_HIDDEN);
MARROW_ARGS(issues, AddAttachmentArgs, ARG(issue_id, TXT(issue_id)).in_path(),
            ARG(file_path,
                "Path to a local file to upload (primary input). Mutually exclusive with\n"
                "`content`; provide exactly one. The file's name (and thus extension, from\n"
                "which YouTrack infers the MIME type) is taken from this path.")
                .flag("from_path"),
            ARG(content,
                "Base64-encoded file bytes to upload. Mutually exclusive with `file_path`;\n"
                "provide exactly one. Requires `filename`.")
                .flag("from_content"),
            ARG(filename,
                "File name to store the attachment under when uploading via `content`. Its\n"
                "extension drives the MIME type YouTrack infers. Required with `content`;\n"
                "ignored for `file_path` (the path's own file name is used)."),
            DRY_SHOWN);
// The write twin of AttachmentIdArgs; it carries a documentation text of its
// own, which the served schema drops with the title.
template <>
struct tallow::json::Descriptor<marrow::tools::issues::DeleteAttachmentArgs> {
  using T = marrow::tools::issues::DeleteAttachmentArgs;
  static constexpr std::string_view expecting = "struct DeleteAttachmentArgs";
  static constexpr std::string_view description = "Arguments of `delete_issue_attachment`.";
  // Unlike AttachmentIdArgs, both ids here are marked in_path.
  static constexpr auto fields = std::tuple{ARG(issue_id, TXT(issue_id)).in_path(),
                                            ARG(attachment_id, TXT(attachment_id)).in_path(), DRY_SHOWN};
};

namespace marrow::tools::issues {
namespace {

// Both routes compare with ">", so a file of exactly this many bytes is accepted and one byte more
// is refused; the path route also hands this value to upload_attachment.
constexpr std::uint64_t upload_limit = 26'214'400;  // 25 MiB, inclusive

// An upload by local path; upload_attachment reads the file, not this code.
struct PathSource {
  std::string path;
};
// An upload of bytes that are already decoded, stored under a file name that has already been
// checked.
struct BytesSource {
  std::string file_name;
  std::string bytes;
};
using UploadSource = std::variant<PathSource, BytesSource>;

// The checks run in a fixed order and return the first failure: both inputs given, then file_path
// alone, then missing content, missing filename, bad filename, bad Base64, oversize. A file_path
// is accepted without looking at filename, so a filename sent beside it is dropped. The limit
// applies to the decoded bytes, so a file of exactly the limit arrives as (26214400 + 2) / 3 * 4 =
// 34,952,536 characters of content and still passes.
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
  // status follows symbolic links, so a link is judged by its target; the error_code form reports
  // a missing or unreadable path through failed instead of throwing.
  const auto status = std::filesystem::status(path, failed);
  if (failed) return error::invalid_params(fmt::format("cannot read {}: {}", path, failed.message()));
  // Only a regular file is size-checked here; other file types go on to upload_attachment.
  if (status.type() == std::filesystem::file_type::regular) {
    const std::uint64_t size = std::filesystem::file_size(path, failed);
    // When file_size itself fails, no size error is raised here and the call continues to
    // upload_attachment.
    if (!failed && size > upload_limit)
      return error::invalid_params(
          fmt::format("{} is {} bytes, which exceeds the {}-byte limit", path, size, upload_limit));
  }
  return std::nullopt;
}

// Used by both the listing and the upload reply, so both return attachments in the same JSON
// shape.
Json attachments_json(const std::vector<tallow::model::Attachment>& attachments) {
  return tallow::json::to_value(attachments);
}

ToolResult list_issue_attachments(const ToolCall& call, IssueIdArgs args) {
  return json(attachments_json(tallow::api::list_attachments(call.yt(), args.issue_id)));
}

// Resolves the id through a fresh listing rather than a direct request, and downloads from the
// listed url; the first entry with an equal id wins.
ToolResult get_issue_attachment(const ToolCall& call, AttachmentIdArgs args) {
  const auto attachments = tallow::api::list_attachments(call.yt(), args.issue_id);
  const tallow::model::Attachment* found = nullptr;
  for (const auto& attachment : attachments) {
    if (attachment.id == args.attachment_id) {
      found = &attachment;
      break;
    }
  }
  // An unknown id is reported as an argument fault that names both ids.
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
  // The text is a third larger than the file and held beside it.
  if (!platform::WorkingMemory::take_here((file.bytes.size() + 2) / 3 * 4))
    return std::unexpected(error::internal_error_text(std::string(tallow::kNoMemoryMessage)));
  // The text length matches the reservation above: a 3,000,000-byte file gives (3,000,000 + 2) / 3
  // * 4 = 4,000,000 characters. A refused reservation returns an internal error before encoding
  // begins.
  out["content_base64"] = base64::encode(file.bytes);
  return json(out);
}

// The source is resolved first, so argument faults such as giving both inputs are reported even to
// a web caller, before the path rule applies.
ToolResult add_issue_attachment(const ToolCall& call, AddAttachmentArgs args) {
  auto source = resolve_upload_source(std::move(args.file_path), std::move(args.content), std::move(args.filename));
  if (!source) return std::unexpected(std::move(source.error()));

  std::vector<tallow::model::Attachment> created;
  if (auto* from_path = std::get_if<PathSource>(&*source)) {
    // A web caller must not reach the files of the machine that serves it.
    if (call.source == SourceKind::PerAccount)
      return std::unexpected(error::invalid_params(
          "file_path is not available through the web service; send the file as base64 `content` with a `filename`"));
    // The metadata check runs only after the web-caller refusal, so a per-account caller gets no
    // answer about whether a path exists.
    if (auto refused = check_upload_path(from_path->path)) return std::unexpected(std::move(*refused));
    created = tallow::api::upload_attachment(call.yt(), args.issue_id, from_path->path, upload_limit);
  } else {
    // The bytes are moved into the upload, so source must not be read after this branch.
    auto& bytes = std::get<BytesSource>(*source);
    // Sent straight from memory: nothing is staged on disk.
    created = tallow::api::upload_attachment_bytes(call.yt(), args.issue_id, bytes.file_name, std::move(bytes.bytes));
  }
  // The reply is a list of the created attachments, not a single object.
  return json(attachments_json(created));
}

// Calls delete_attachment directly with the given ids, without the listing lookup that
// get_issue_attachment does; the reply echoes both ids.
ToolResult delete_issue_attachment(const ToolCall& call, DeleteAttachmentArgs args) {
  tallow::api::delete_attachment(call.yt(), args.issue_id, args.attachment_id);
  Json out = Json::object();
  out["ok"] = true;
  out["issue_id"] = args.issue_id;
  out["attachment_id"] = args.attachment_id;
  return json(out);
}

}  // namespace

// The order here has no effect, because Catalogue sorts all entries by name;
// list_issue_attachments reuses the shared IssueIdArgs.
void define_attachment_tools(Tools& out) {
  out.push_back(define<IssueIdArgs, &list_issue_attachments>({"list_issue_attachments", WriteMode::ReadOnly,
      "List the file attachments on an issue."}));
  out.push_back(define<AddAttachmentArgs, &add_issue_attachment>({"add_issue_attachment", WriteMode::Mutation,
      "Upload a file as an attachment on an issue, e.g. a screenshot or log. Provide exactly one of `file_path` (a local path) or `content` (base64 bytes, with `filename`). YouTrack infers the MIME type from the file name's extension. Returns the created attachment(s) with id, name, url, size, and mimeType."}));
  out.push_back(define<AttachmentIdArgs, &get_issue_attachment>({"get_issue_attachment", WriteMode::ReadOnly,
      "Download an issue attachment by id (use `list_issue_attachments` to find the id). Returns the attachment's metadata plus its bytes as base64 in `content_base64`."}));
  out.push_back(define<DeleteAttachmentArgs, &delete_issue_attachment>({"delete_issue_attachment", WriteMode::Mutation,
      "Delete an attachment from an issue by id."}));
}

}  // namespace marrow::tools::issues
