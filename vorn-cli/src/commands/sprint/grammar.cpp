// The grammar of `vorn sprint` and the reading of its parse result.
#include "commands/grammar.hpp"
#include "commands/sprint/sprint.hpp"

namespace vorn::commands::sprint {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

// All four sprint subcommands share this option. It is not required at parse time, because
// resolve_board falls back to the configured board.
Arg board() { return Arg::option("board", "board", "BOARD", "Board name (defaults to the `board` config value)"); }
// The id doubles as the long option name: option("name", ...) yields --name, and it is read back
// with the id "name".
Arg option(const char* id, const char* value_name, const char* help) { return Arg::option(id, id, value_name, help); }

}  // namespace

// create requires --name. In update the existing sprint is a positional argument, so a rename
// passes the old name positionally and the new one as --name.
void add_subcommands(Command& c) {
  c.subcommand(with(Command("list", "List sprints on a board"), {board(), json_flag("Emit JSON instead of a table")}));
  c.subcommand(
      with(Command("current", "Show the current sprint on a board"), {board(), json_flag("Emit JSON instead of a table")}));
  c.subcommand(with(Command("create", "Create a new sprint on a board"),
                    {board(), option("name", "NAME", "Name of the new sprint").make_required(),
                     option("start", "START", "Start date as `YYYY-MM-DD` UTC. Optional"),
                     option("finish", "FINISH", "Finish date as `YYYY-MM-DD` UTC. Optional"),
                     json_flag("Emit JSON instead of a status line")}));
  c.subcommand(with(Command("update", "Update an existing sprint (rename and / or change dates)"),
                    {Arg::positional("sprint", "SPRINT", "Existing sprint name on the board").make_required(), board(),
                     option("name", "NAME", "New name to rename the sprint to"),
                     option("start", "START", "New start date as `YYYY-MM-DD` UTC"),
                     option("finish", "FINISH", "New finish date as `YYYY-MM-DD` UTC"),
                     json_flag("Emit JSON instead of a status line")}));
}

std::expected<SprintCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> SprintCommands {
    const pc::Matches& s = sub(m);
    const std::string& name = *m.subcommand_name();
    // The flag is read once before branching, since every subcommand declares it.
    const bool json = s.flag("json");
    if (name == "list") return SprintListArgs{text(s, "board"), json};
    if (name == "current") return SprintCurrentArgs{text(s, "board"), json};
    // The dates stay as text here. They are parsed in sprint.cpp, after the board has been
    // resolved, so a missing board is reported before a bad date.
    if (name == "create")
      return SprintCreateArgs{text(s, "board"), required(s, "name"), text(s, "start"), text(s, "finish"), json};
    if (name == "update")
      return SprintUpdateArgs{required(s, "sprint"), text(s, "board"), text(s, "name"), text(s, "start"),
                              text(s, "finish"), json};
    unknown(name);
  });
}

}  // namespace vorn::commands::sprint
