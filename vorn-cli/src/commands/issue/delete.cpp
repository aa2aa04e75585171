/*
 * Deletes one issue after asking on standard input, unless --yes is given. The answer is read up
 * to the line feed, trimmed and lower-cased, and only "y" or "yes" goes ahead. A dry run returns
 * before the prompt appears.
 */
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "tallow/api/issues.hpp"

namespace vorn::commands::issue::delete_ {

namespace {

// One line of standard input without its line feed; end of input gives what
// was read so far (nothing at all counts as an empty answer).
std::string read_answer() {
  return platform::with_context("read confirmation from stdin", [] {
    std::string line;
    // getc returns int so that EOF stays distinct from every byte value; the cast to char happens
    // only after the EOF test.
    for (int c; (c = std::getc(stdin)) != EOF;) {
      if (c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
    // EOF can also mean a read error. ferror tells the two apart, and errno becomes a system_error
    // that with_context wraps.
    if (std::ferror(stdin)) throw std::system_error(errno, std::generic_category());
    return line;
  });
}

bool confirmed(const std::string& issue_id) {
  const std::string prompt = fmt::format("Delete issue {}? [y/N] ", issue_id);
  // The prompt has no line feed, so it is flushed explicitly to make it appear before the blocking
  // read.
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);
  const std::string answer = platform::text::ascii_lower(platform::text::trim(read_answer()));
  return answer == "y" || answer == "yes";
}

}  // namespace

void run(const spindle::Config& config, const IssueDeleteArgs& args) {
  const tallow::Client client = config.client();

  if (dry_run()) {
    say(fmt::format("DRY-RUN: would DELETE /api/issues/{}", args.issue_id));
    return;
  }
  // Any other answer, including an empty one or closed input, prints "Aborted." and sends no
  // request.
  if (!args.yes && !confirmed(args.issue_id)) {
    print_line("Aborted.");
    return;
  }

  platform::with_context(fmt::format("delete {}", args.issue_id),
                         [&] { tallow::api::delete_issue(client, args.issue_id); });
  say(fmt::format("Deleted issue {}.", args.issue_id));
}

}  // namespace vorn::commands::issue::delete_
