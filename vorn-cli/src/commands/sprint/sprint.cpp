// The handler of `vorn sprint`: list, current, create and update on one
// agile board.
#include "commands/sprint/sprint.hpp"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/agile.hpp"
#include "tallow/json/record.hpp"
#include "tallow/output.hpp"
#include "tallow/sprint_resolution.hpp"

namespace vorn::commands::sprint {

namespace {

// This writes the bytes straight into stdout's stdio buffer with no formatting pass. run flushes
// that buffer at the end.
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The --start or --finish date as UTC midnight in epoch milliseconds.
std::optional<std::int64_t> date_ms(const std::optional<std::string>& text, const char* option) {
  // An absent option gives nullopt, so the create or update call receives no value for that date.
  if (!text) return std::nullopt;
  // The option name labels the context, so a bad date is reported against "--start" or "--finish".
  // The parse error is turned into an exception so that it passes through with_context.
  return platform::with_context(option, [&] {
    auto ms = tallow::output::parse_ymd_to_ms_utc(*text);
    if (!ms) throw std::runtime_error(ms.error());
    return *ms;
  });
}

std::vector<tallow::model::Sprint> read_sprints(const tallow::Client& client, const std::string& board) {
  return platform::with_context("list sprints", [&] { return tallow::api::list_sprints(client, board); });
}

void list(const SprintListArgs& args, const tallow::Client& client, const std::string& board) {
  const auto sprints = read_sprints(client, board);
  if (args.json) {
    presentation::print_pretty(sprints);
    return;
  }
  render_sprint_list(board, sprints);
}

void current(const SprintCurrentArgs& args, const tallow::Client& client, const std::string& board) {
  // The whole board's sprint list is fetched, and determine_current_sprint_now picks one from it.
  // In JSON mode the optional result is printed even when no sprint was chosen.
  const auto chosen = tallow::sprint_resolution::determine_current_sprint_now(read_sprints(client, board));
  if (args.json) {
    presentation::print_pretty(chosen);
    return;
  }
  if (chosen)
    put(fmt::format("Current sprint for board '{}': {}\n", board, chosen->name));
  else
    put(fmt::format("No sprints found for board '{}'.\n", board));
}

void create(const SprintCreateArgs& args, const tallow::Client& client, const std::string& board) {
  // Both dates are parsed before any request. An invalid --finish therefore stops the command
  // before anything is created on the board.
  const auto start = date_ms(args.start, "--start");
  const auto finish = date_ms(args.finish, "--finish");
  const auto created = platform::with_context(
      "create sprint", [&] { return tallow::api::create_sprint(client, board, args.name, start, finish); });
  emit_sprint_result(created, board, args.json, "Created");
}

void update(const SprintUpdateArgs& args, const tallow::Client& client, const std::string& board) {
  const auto start = date_ms(args.start, "--start");
  const auto finish = date_ms(args.finish, "--finish");
  const auto updated = platform::with_context("update sprint", [&] {
    return tallow::api::update_sprint(client, board, args.sprint, args.name, start, finish);
  });
  emit_sprint_result(updated, board, args.json, "Updated");
}

}  // namespace

std::string resolve_board(const spindle::Config& config, const std::optional<std::string>& board) {
  // A blank --board, such as "  ", counts as not given. With the configured board "B" it resolves
  // to "B"; with no configured board it throws.
  if (board && !platform::text::is_blank(*board)) return *board;
  if (!config.board_name.empty()) return config.board_name;
  throw std::runtime_error("no board specified: pass --board <name> or set `config set board <name>`");
}

void render_sprint_list(std::string_view board, const std::vector<tallow::model::Sprint>& sprints) {
  put(fmt::format("Sprints in board '{}':\n", board));
  for (const auto& s : sprints)
    put(fmt::format("{} {}{}\n", s.is_current ? "*" : " ", s.name, s.is_current ? " [current]" : ""));
}

void emit_sprint_result(const tallow::model::Sprint& sprint, std::string_view board, bool json, std::string_view verb) {
  if (json)
    presentation::print_pretty(sprint);
  else
    put(fmt::format("{} sprint '{}' on board '{}'.\n", verb, sprint.name, board));
}

void run(const SprintCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  const auto [loaded, source] = spindle::Config::load_active(config, instance);
  const tallow::Client client = loaded.client();
  // The board is resolved inside each handler call, after the configuration and client exist. A
  // missing configuration therefore fails before the board check.
  const auto board_of = [&](const auto& args) { return resolve_board(loaded, args.board); };
  std::visit(overloaded{
                 [&](const SprintListArgs& a) { list(a, client, board_of(a)); },
                 [&](const SprintCurrentArgs& a) { current(a, client, board_of(a)); },
                 [&](const SprintCreateArgs& a) { create(a, client, board_of(a)); },
                 [&](const SprintUpdateArgs& a) { update(a, client, board_of(a)); },
             },
             command);
  // Output goes through the stdio buffer via put, and this flush pushes it out before run returns.
  std::fflush(stdout);
}

}  // namespace vorn::commands::sprint
