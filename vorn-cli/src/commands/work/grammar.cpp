// The grammar of `vorn work` and the reading of its parse result.
#include "commands/grammar.hpp"
#include "commands/work/work.hpp"

namespace vorn::commands::work {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

// Shared by add and delete, whose --json prints an action envelope.
constexpr const char* kEnvelopeHelp = "Emit a JSON envelope describing the action instead of a status line";

// The required first positional of every subcommand except check.
Arg issue_id() { return Arg::positional("issue_id", "ISSUE_ID", "").make_required(); }

}  // namespace

// Declares the four subcommands. from_matches reads the same argument ids, so renaming an id here
// means changing it there too.
void add_subcommands(Command& c) {
  // description is many(), so it takes every remaining word; add later joins them with single
  // spaces.
  c.subcommand(with(Command("add", "Log a work item"),
                    {
                        issue_id(),
                        Arg::positional("minutes", "MINUTES", "").of_type(pc::ValueType::plain_u32).make_required(),
                        Arg::positional("description", "DESCRIPTION", "").many().make_required(),
                        json_flag(kEnvelopeHelp),
                    }));
  c.subcommand(with(Command("check", "List issues with no work logged today (or `--date`)"),
                    {
                        Arg::option("date", "date", "DATE", "Date to check (YYYY-MM-DD, UTC). Defaults to today"),
                        json_flag("Emit JSON instead of a marker-list"),
                    }));
  c.subcommand(with(Command("list", "Show work-item history for a single issue"),
                    {issue_id(), json_flag("Emit JSON instead of a table")}));
  c.subcommand(with(Command("delete", "Delete a work item by id"),
                    {
                        issue_id(),
                        Arg::positional("work_id", "WORK_ID", "").make_required(),
                        Arg::flag("yes", "yes", "Skip the confirmation prompt").short_flag('y'),
                        json_flag(kEnvelopeHelp),
                    }));
}

// Each subcommand's values are read from the nested matches under `work`, inside building, where a
// missing value throws BuildError.
std::expected<WorkCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> WorkCommands {
    const pc::Matches& s = sub(m);
    const std::string& name = *m.subcommand_name();
    const bool json = s.flag("json");
    if (name == "add") {
      auto minutes = number(s, "minutes");
      auto words = s.values("description");
      // Checked again after parsing even though both arguments are required, with the same wording
      // the parser uses for a missing argument.
      if (!minutes || words.empty())
        throw BuildError{"the following required argument was not provided: minutes, description"};
      return WorkAddArgs{required(s, "issue_id"), *minutes, std::move(words), json};
    }
    // The date stays unvalidated text until check runs window_for.
    if (name == "check") return WorkCheckArgs{text(s, "date"), json};
    if (name == "list") return WorkListArgs{required(s, "issue_id"), json};
    if (name == "delete") return WorkDeleteArgs{required(s, "issue_id"), required(s, "work_id"), s.flag("yes"), json};
    // A name the grammar declares but this chain does not handle ends here, for example a
    // subcommand added above but not read below.
    unknown(name);
  });
}

}  // namespace vorn::commands::work
