// The handler of `vorn issue` and what its subcommands share.
#include "commands/issue/issue.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/json/record.hpp"

namespace vorn::commands::issue {

namespace {

// The whole stream; a read error (a directory, a closed descriptor) fails
// instead of passing for an empty text.
std::string read_stream(std::FILE* in) {
  // Reads in 64 KiB chunks until fread returns 0. ferror then tells a read failure apart from end
  // of file, so a failure is thrown with errno rather than returned as partial or empty text.
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  if (std::ferror(in)) throw std::system_error(errno, std::generic_category());
  return text;
}

// Shared by the stdin and file paths of read_text_arg.
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace

// A file argument overrides the inline text, which is then dropped. "-" means stdin. With no file,
// the inline text is returned as is, including nullopt.
std::optional<std::string> read_text_arg(std::optional<std::string> inline_text,
                                         const std::optional<std::string>& file) {
  if (!file) return inline_text;
  if (*file == "-") {
    // The UTF-8 check runs inside the stdin context, so invalid bytes are reported as a failure to
    // read the body from stdin.
    return platform::with_context("read body from stdin", [] {
      std::string text = read_stream(stdin);
      if (!platform::text::valid_utf8(text)) throw std::runtime_error(kNotUtf8);
      return text;
    });
  }
  std::string text = platform::with_context(fmt::format("read body file '{}'", *file), [&] {
    // The unique_ptr with fclose as deleter closes the file both on return and when read_stream
    // throws. A failed fopen is reported with its errno.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file->c_str(), "rb"), &std::fclose);
    if (!in) throw std::system_error(errno, std::generic_category());
    return read_stream(in.get());
  });
  // Validation runs after the read context has closed, under its own context that names the file.
  if (!platform::text::valid_utf8(text)) {
    platform::with_context(fmt::format("body file '{}' is not valid UTF-8", *file),
                           [] { throw std::runtime_error(kNotUtf8); });
  }
  return text;
}

// Thin accessors so subcommands query the process-wide dry-run and quiet flags through this
// namespace.
bool dry_run() { return runtime::is_dry_run(); }
bool quiet() { return runtime::is_quiet(); }

void run(const IssueCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  // The configuration is loaded once here, and every subcommand receives the same Config.
  const auto [loaded, source] = spindle::Config::load_active(config, instance);
  const spindle::Config& c = loaded;
  // Dispatch is by the active alternative's type. Link and Unlink reach the same function,
  // differing only in the remove flag.
  std::visit(overloaded{
                 [&](const IssueCreateArgs& a) { create::run(c, a); },
                 [&](const IssueUpdateArgs& a) { update::run(c, a); },
                 [&](const IssueDeleteArgs& a) { delete_::run(c, a); },
                 [&](const IssueCommentArgs& a) { comment::run(c, a); },
                 [&](const IssueInspectArgs& a) { inspect::run(c, a); },
                 [&](const IssueHistoryArgs& a) { history::run(c, a); },
                 [&](const IssueSprintCommands& s) {
                   // Sprint commands are a nested variant, visited a second time to pick show or
                   // set.
                   std::visit(overloaded{[&](const IssueSprintShowArgs& a) { sprint_show::run(c, a); },
                                         [&](const IssueSprintSetArgs& a) { sprint_set::run(c, a); }},
                              s);
                 },
                 [&](const IssueTagCommands& t) { std::visit([&](const auto& a) { tag::run(c, a); }, t); },
                 [&](const Link& l) { link::run_link_inner(c, l.args, false); },
                 [&](const Unlink& l) { link::run_link_inner(c, l.args, true); },
                 [&](const IssueAttachmentCommands& a) { attachment::run(c, a); },
                 [&](const IssueApplyArgs& a) { apply::run(c, a); },
                 [&](const IssueGetFieldArgs& a) { get_field::run(c, a); },
                 [&](const IssueSetFieldArgs& a) { set_field::run(c, a); },
                 [&](const IssueClearFieldArgs& a) { clear_field::run(c, a); },
                 [&](const IssueSetStateArgs& a) { set_state::run(c, a); },
                 [&](const IssueSetEstimationArgs& a) { set_estimation::run(c, a); },
                 [&](const IssueDailySyncArgs& a) { daily_sync::run(c, a); },
                 [&](const IssueTimelineArgs& a) { timeline::run(c, a); },
                 [&](const IssueScheduleArgs& a) { schedule::run(c, a); },
             },
             command);
  // Flushes buffered stdout once the handler returns normally; a thrown error skips this line.
  std::fflush(stdout);
}

}  // namespace vorn::commands::issue
