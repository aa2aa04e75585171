// The handler of `vorn issue` and what its subcommands share.
#include "commands/issue/issue.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/json/record.hpp"

namespace vorn::commands::issue {

std::optional<std::string> read_text_arg(std::optional<std::string> inline_text,
                                         const std::optional<std::string>& file) {
  if (!file) return inline_text;
  if (*file == "-") {
    return platform::with_context("read body from stdin", [] {
      std::cin.exceptions(std::ios::badbit);
      std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      return text;
    });
  }
  std::string text = platform::with_context(fmt::format("read body file '{}'", *file), [&] {
    std::ifstream in(*file, std::ios::binary);
    if (!in) throw std::runtime_error(std::error_code(errno, std::generic_category()).message());
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) throw std::runtime_error("read failed");
    return std::move(all).str();
  });
  if (!platform::text::valid_utf8(text)) {
    platform::with_context(fmt::format("body file '{}' is not valid UTF-8", *file),
                           [] { throw std::runtime_error("stream did not contain valid UTF-8"); });
  }
  return text;
}

bool dry_run() { return runtime::is_dry_run(); }
bool quiet() { return runtime::is_quiet(); }

void say(std::string_view line) {
  if (!quiet()) print_line(line);
}

void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void print_json(const Json& value) { print_line(tallow::json::pretty(value)); }

Json envelope(std::string_view issue_id, std::string_view action) {
  Json j = Json::object();
  j["issue"] = issue_id;
  j["action"] = action;
  return j;
}

void finish(Json envelope) {
  envelope["dry_run"] = dry_run();
  envelope["ok"] = true;
  print_json(envelope);
}

std::string join_words(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += separator;
    out += words[i];
  }
  return out;
}

void run(const IssueCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  const auto [loaded, source] = spindle::Config::load_active(config, instance);
  const spindle::Config& c = loaded;
  std::visit(overloaded{
                 [&](const IssueCreateArgs& a) { create::run(c, a); },
                 [&](const IssueUpdateArgs& a) { update::run(c, a); },
                 [&](const IssueDeleteArgs& a) { delete_::run(c, a); },
                 [&](const IssueCommentArgs& a) { comment::run(c, a); },
                 [&](const IssueInspectArgs& a) { inspect::run(c, a); },
                 [&](const IssueHistoryArgs& a) { history::run(c, a); },
                 [&](const IssueSprintCommands& s) {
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
  std::fflush(stdout);
}

}  // namespace vorn::commands::issue
