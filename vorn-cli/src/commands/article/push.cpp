// `vorn article push`: an edited article file back to YouTrack, refused when
// the server changed after the pull and skipped when nothing changed.
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/article/article.hpp"
#include "commands/article/files.hpp"
#include "commands/article/frontmatter.hpp"
#include "platform/error.hpp"
#include "platform/os/digest.hpp"
#include "platform/os/files.hpp"
#include "platform/text.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/articles.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/article.hpp"

namespace vorn::commands::article::push {

namespace {

// The reader's error text becomes the exception message. Invalid UTF-8 is rejected here, before
// the front matter parser sees the text.
std::string read_text(const std::string& path) {
  auto bytes = platform::os::read_regular_file(path);
  if (!bytes) throw std::runtime_error(bytes.error());
  if (!platform::text::valid_utf8(*bytes)) throw std::runtime_error("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

// The steps run in order: read, parse, require an id, compare hashes, stop on dry-run, fetch the
// remote copy for the stale check, skip when nothing changed, update, rewrite the file, then
// report.
void run(const ArticlePushArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const std::string path = args.file.string();
  const std::string text = platform::with_context(fmt::format("read {}", path), [&] { return read_text(path); });
  const auto file =
      platform::with_context(fmt::format("parse frontmatter in {}", path), [&] { return frontmatter::read(text); });
  const ArticleFrontmatter& local = file.frontmatter;
  // An empty id means the file carries no server identity to update.
  if (local.id.empty()) {
    throw std::runtime_error(
        "frontmatter is missing `id:`; cannot push without an article id. Use `vorn article create` for new "
        "articles.");
  }
  // A missing fingerprint is empty and never equals a hash.
  const bool body_unchanged = platform::os::sha256_hex(file.body) == local.content_sha256;

  // Returns before any network call, so a dry-run never runs the stale check, and its report looks
  // only at the body hash, not at the summary.
  if (runtime::is_dry_run()) {
    say(body_unchanged ? fmt::format("DRY-RUN: body unchanged for {} ({}); would skip POST", local.id, path)
                       : fmt::format("DRY-RUN: would POST /api/articles/{} with updated content from {}", local.id,
                                     path));
    return;
  }

  const auto remote = platform::with_context(fmt::format("fetch remote article {} for stale check", local.id),
                                             [&] { return tallow::api::get_article(client, local.id); });
  // Example: remote 1700 and local 1500 refuses unless --ignore-stale is passed; equal values
  // count as fresh.
  if (remote.updated > local.updated && !args.ignore_stale) {
    throw std::runtime_error(fmt::format(
        "remote article {} was updated after local snapshot (remote: {}, local: {}); pass --ignore-stale to push "
        "anyway",
        local.id, remote.updated, local.updated));
  }
  // Only the body and the summary are compared and sent; edits to project, parent or tags in the
  // front matter are neither detected nor pushed.
  if (body_unchanged && local.summary == remote.summary) {
    say(fmt::format("No changes to push for {} ({}).", local.id, path));
    return;
  }

  // The returned article supplies the new updated time and hash for the front matter that is
  // written back.
  const auto updated = platform::with_context(fmt::format("update article {}", local.id), [&] {
    return tallow::api::update_article(client, local.id, local.summary, file.body);
  });
  // The hash is of what YouTrack stored; the body is the local one as read.
  write_back(args.file, frontmatter::write(ArticleFrontmatter::from_article(updated), file.body));

  if (args.json) {
    // ordered_json keeps the keys in the order they are inserted below.
    nlohmann::ordered_json envelope;
    envelope["action"] = "article_push";
    envelope["id"] = updated.id;
    envelope["id_readable"] = updated.id_readable;
    envelope["summary"] = updated.summary;
    envelope["updated"] = updated.updated;
    envelope["file"] = path;
    envelope["ok"] = true;
    fmt::print("{}\n", tallow::json::pretty(envelope));
    return;
  }
  // The byte count is the size of the local body that was sent.
  say(fmt::format("Pushed {} ({} bytes) to {}.", path, file.body.size(), updated.id_readable));
}

}  // namespace vorn::commands::article::push
