/*
 * Adds a comment to an issue, taking the text from positional words or from a file. A dry run
 * sends nothing, and the result is reported as a JSON envelope holding the text or as a status
 * line.
 */
#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/issues.hpp"

namespace vorn::commands::issue::comment {

void run(const spindle::Config& config, const IssueCommentArgs& args) {
  const tallow::Client client = config.client();

  std::optional<std::string> inline_text;
  // Positional words are joined into one text. With no words and no file the optional stays empty,
  // value_or turns it into "", and the check below refuses it.
  if (!args.text.empty()) inline_text = join_words(args.text);
  const std::string text = read_text_arg(std::move(inline_text), args.comment_file).value_or("");
  // Blank comments are the user's choice; only an empty one is refused.
  if (text.empty()) throw std::runtime_error("comment text is required: pass it positionally or via --comment-file");

  if (!dry_run()) {
    platform::with_context("add comment", [&] { tallow::api::add_comment(client, args.issue_id, text); });
  }

  if (args.json) {
    Json out = envelope(args.issue_id, "comment");
    out["text"] = text;
    finish(std::move(out));
  } else if (dry_run()) {
    say(fmt::format("DRY-RUN: would POST a comment to {}: {}", args.issue_id, text));
  } else {
    say(fmt::format("Comment added to {}.", args.issue_id));
  }
}

}  // namespace vorn::commands::issue::comment
