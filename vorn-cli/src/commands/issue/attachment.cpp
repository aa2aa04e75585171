// `vorn issue attachment list|add|get|remove`.
#include "commands/issue/attachment.hpp"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/os/files.hpp"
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

namespace {

// With --json the list is printed even when it is empty; only the table path has the "No
// attachments" line.
void list(const spindle::Config& config, const IssueAttachmentListArgs& args) {
  const auto client = config.client();
  const auto attachments = platform::with_context(
      "list attachments", [&] { return tallow::api::list_attachments(client, args.issue_id); });
  if (args.json) {
    print_pretty(attachments);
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
  table.print_for_stdout();
}

// The check uses the error_code overload, so a missing or unreadable path makes is_regular_file
// false and leads to the runtime_error below rather than a filesystem exception. It runs before
// the dry-run test, so a dry run also rejects a bad path.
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
  // The upload may return an empty list; the local path then stands in for the server's name.
  say(fmt::format("Attached {} to {}.", created.empty() ? file : created.front().name, args.issue_id));
}

void get(const spindle::Config& config, const IssueAttachmentGetArgs& args) {
  const auto client = config.client();
  const auto attachments = platform::with_context("list attachments to find target", [&] {
    return tallow::api::list_attachments(client, args.issue_id);
  });
  // The first attachment whose name matches exactly is taken, and later ones with the same name
  // are ignored.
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
  // Without --output the attachment's own name becomes a path in the current directory, so it must
  // be a plain file name. An explicit --output skips this check.
  if (!args.output && !is_plain_file_name(target->name)) {
    throw std::runtime_error(fmt::format(
        "attachment name `{}` is not a plain file name; pass --output to choose where to save it", target->name));
  }
  const std::string destination = args.output ? args.output->string() : target->name;

  // The download is wrapped by hand. A Client-kind ApiError is rethrown nested in a ContextError
  // naming the URL, and every other kind passes through unchanged.
  tallow::DownloadedFile file;
  try {
    file = tallow::api::download_attachment(client, target->url);
  } catch (const tallow::ApiError& error) {
    // The HTML refusal is a message of its own; only failed requests get the context.
    if (error.kind() != tallow::ApiError::Kind::Client) throw;
    std::throw_with_nested(platform::ContextError(fmt::format("download {}", target->url)));
  }
  // Nothing is written until the download has finished, so a failed download leaves any existing
  // destination file untouched.
  platform::with_context(fmt::format("write {}", destination), [&] { platform::os::replace_file(destination, file.bytes); });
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

// Each of the four argument records has its own lambda. A record type added to the variant without
// a matching lambda here makes std::visit fail to compile.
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
