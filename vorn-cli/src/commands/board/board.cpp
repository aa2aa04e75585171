/*
 * Defines the `board` family, whose only subcommand lists agile boards. add_subcommands registers
 * it, from_matches turns the parse result into the variant, and run dispatches to list, which
 * loads the active config, fetches every board and prints JSON or a table.
 */
#include "commands/board/board.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/agile.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/agile.hpp"

namespace vorn::commands::board {

namespace pc = platform::cli;

void add_subcommands(pc::Command& c) {
  c.subcommand(with(pc::Command("list", "List agile boards"), {json_flag("Emit JSON instead of a table")}));
}

std::expected<BoardCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> BoardCommands {
    const pc::Matches& s = sub(m);
    // A name other than list reaches unknown, which throws; sub throws first when no subcommand
    // was given.
    if (*m.subcommand_name() == "list") return BoardListArgs{s.flag("json")};
    unknown(*m.subcommand_name());
  });
}

// The columns are name then id, with one row per board in fetched order.
void render_boards_table(const std::vector<tallow::model::AgileBoard>& boards) {
  platform::term::Table table({"BOARD NAME", "ID"});
  for (const auto& b : boards) table.add_row({b.name, b.id});
  table.print();
}

namespace {

void list(const BoardListArgs& args, const std::optional<std::filesystem::path>& config,
          const std::optional<std::string>& instance) {
  auto [loaded, source] = spindle::Config::load_active(config, instance);
  auto client = loaded.client();
  auto boards = platform::with_context("fetch agile boards", [&] { return tallow::api::fetch_boards_unpaged(client); });
  if (args.json) {
    presentation::print_pretty(boards, "serialize boards as JSON", presentation::WriteFailure::reported);
  } else {
    render_boards_table(boards);
  }
  // Output is flushed before returning, whichever format was printed.
  std::fflush(stdout);
}

}  // namespace

void run(const BoardCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  std::visit([&](const BoardListArgs& a) { list(a, config, instance); }, command);
}

}  // namespace vorn::commands::board
