// The grammar of `vorn issue` and the reading of its parse result.
#include <charconv>

#include "commands/grammar.hpp"
#include "commands/issue/issue.hpp"

namespace vorn::commands::issue {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

// Help text shared by every subcommand whose --json emits the action envelope.
constexpr const char* kJ3 = "Emit a JSON envelope describing the action instead of a status line";
// Help for the FIELD positional of get-field and set-field; clear-field writes its own text with
// an extra sentence.
constexpr const char* kF1 = "Custom field name (case-sensitive, quote when it contains spaces, e.g. \"AI Agent\")";
// Used only by inspect, to document the link fields of its JSON output.
constexpr const char* kInspectJson =
    "Emit JSON instead of a formatted summary. Each `links[]` entry carries a `direction` (`OUTWARD`/`INWARD`/`BOTH`) "
    "and the resolved `verb` for that direction (`sourceToTarget` for `OUTWARD`/`BOTH`, `targetToSource` for "
    "`INWARD`), so the two directed slots of a link type (e.g. `is required for` vs `depends on`) are distinguishable "
    "without heuristics. The `linkType` object and `issues` array are unchanged";
// Used only by history --category. That option sets no default_to, so the grammar itself supplies
// no category when none is given.
constexpr const char* kCategoryHelp =
    "YouTrack activity category id, repeatable. Common values: `CustomFieldCategory`, `IssueProjectCategory`, "
    "`CommentsCategory`, `TagsCategory`, `LinksCategory`, `SprintCategory`. Default: a curated set covering creation, "
    "field/summary/description/project changes, comments, links, tags, sprints, attachments, and work items. The "
    "YouTrack API rejects an empty `categories=` filter, so this default is required rather than optional";

// Every subcommand's ISSUE_ID positional. make_required lets the parser reject a missing id, and
// from_matches reads it back with required().
Arg issue_id(const char* help = "") { return Arg::positional("issue_id", "ISSUE_ID", help).make_required(); }
// Collects any number of positional words. Callers add make_required where at least one word is
// needed, and from_matches checks again with at_least_one.
Arg words(const char* id, const char* value_name, const char* help = "") {
  return Arg::positional(id, value_name, help).many();
}
Arg option(const char* id, const char* long_name, const char* value_name, const char* help) {
  return Arg::option(id, long_name, value_name, help);
}

// tag add and tag remove take the same three arguments, so one builder makes both.
Command tag_command(const char* name, const char* about) {
  return with(Command(name, about), {issue_id(), Arg::positional("tag", "TAG", "").make_required(), json_flag(kJ3)});
}

// link and unlink share this grammar. --type defaults to "relates", so link_args finds a link type
// even when the flag is omitted.
Command link_command(const char* name, const char* about) {
  return with(Command(name, about), {
                                        issue_id("Source issue"),
                                        option("link_type", "type", "LINK_TYPE",
                                               "Link type (e.g. \"relates\", \"depends on\", \"subtask of\")")
                                            .default_to("relates"),
                                        Arg::positional("target_id", "TARGET_ID", "Target issue id").make_required(),
                                        json_flag(kJ3),
                                    });
}

// Used for history --limit, which is typed u64 with default "100", so required() finds a value
// even when the flag is absent; "250" reads as 250.
std::uint64_t u64(const pc::Matches& m, const char* id) {
  const std::string v = required(m, id);
  std::uint64_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);  // the parser let only digits through
  return n;
}

// For repeatable positionals. An empty list becomes a BuildError naming the id, e.g. "the
// following required argument was not provided: issue_ids".
std::vector<std::string> at_least_one(const pc::Matches& m, const char* id) {
  auto v = m.values(id);
  if (v.empty()) throw BuildError{std::string("the following required argument was not provided: ") + id};
  return v;
}

// The values are passed in order: source id, link type, target id, json flag. Reordering
// IssueLinkArgs' members would change where each value lands.
IssueLinkArgs link_args(const pc::Matches& s) {
  return {required(s, "issue_id"), required(s, "link_type"), required(s, "target_id"), s.flag("json")};
}

}  // namespace

// The names registered here are the strings from_matches compares. A name changed in only one of
// the two places reaches unknown().
void add_subcommands(Command& c) {
  // --description-file conflicts with --description, so at most one of them reaches read_text_arg
  // in create::run.
  c.subcommand(with(
      Command("create", "Create a new issue"),
      {
          option("project", "project", "PROJECT", "Project short name (e.g. \"ABC\" for ABC-123 issues)")
              .make_required(),
          option("summary", "summary", "SUMMARY", "Issue summary (title)").make_required(),
          option("description", "description", "DESCRIPTION", "Long description (Markdown supported by YouTrack)"),
          option("description_file", "description-file", "DESCRIPTION_FILE",
                 "Read the description from a file (\"-\" for stdin); conflicts with --description")
              .conflicts({"description"}),
          option("issue_type", "type", "ISSUE_TYPE", "Type custom field value (e.g. Bug, Task, Feature)"),
          option("assignee", "assignee", "ASSIGNEE", "Assignee login"),
          json_flag("Emit JSON instead of a one-line summary"),
      }));
  // Every option after the id is optional, so an update with no options still parses.
  c.subcommand(with(
      Command("update", "Update an issue's top-level fields and custom fields"),
      {
          issue_id(),
          option("summary", "summary", "SUMMARY", "Replace the summary (title)"),
          option("description", "description", "DESCRIPTION", "Replace the description (Markdown supported)"),
          option("description_file", "description-file", "DESCRIPTION_FILE",
                 "Read the new description from a file (\"-\" for stdin); conflicts with --description")
              .conflicts({"description"}),
          option("state", "state", "STATE", "Set the State via the YouTrack command language (e.g. \"In Progress\")"),
          option("priority", "priority", "PRIORITY", "Set Priority"),
          option("issue_type", "type", "ISSUE_TYPE", "Set Type"),
          option("assignee", "assignee", "ASSIGNEE", "Set Assignee login (or \"me\", \"unassigned\")"),
          json_flag("Emit JSON instead of a one-line confirmation"),
      }));
  // --yes or -y skips the prompt in delete_::run. This subcommand has no --json, and its record
  // has no json field.
  c.subcommand(with(Command("delete", "Delete an issue"),
                    {issue_id(), Arg::flag("yes", "yes", "Skip the confirmation prompt").short_flag('y')}));
  // TEXT is optional in the grammar because --comment-file may supply the body instead. The two
  // conflict, and refusing an empty body is left to comment::run.
  c.subcommand(with(Command("comment", "Add a comment to an issue"),
                    {
                        issue_id(),
                        words("text", "TEXT"),
                        option("comment_file", "comment-file", "COMMENT_FILE",
                               "Read the comment body from a file (\"-\" for stdin); conflicts with the positional text")
                            .conflicts({"text"}),
                        json_flag(kJ3),
                    }));
  c.subcommand(with(Command("inspect", "Inspect an issue (fields, comments, work items, sprints, links)"),
                    {issue_id(), json_flag(kInspectJson)}));
  // --category may be repeated. --limit is parsed as u64 and defaults to "100", which u64() reads.
  c.subcommand(with(
      Command("history", "Read an issue's activity stream (project moves, field changes, comments, ...)"),
      {
          issue_id(),
          option("categories", "category", "CATEGORIES", kCategoryHelp).many(),
          option("since", "since", "SINCE", "Lower bound (inclusive) as `YYYY-MM-DD` UTC"),
          option("until", "until", "UNTIL", "Upper bound (exclusive) as `YYYY-MM-DD` UTC"),
          option("limit", "limit", "LIMIT", "Cap the number of activities returned across pagination")
              .of_type(pc::ValueType::u64)
              .default_to("100"),
          json_flag("Emit the deserialized array as JSON instead of a table"),
      }));

  // require_subcommand rejects a bare `issue sprint`, so from_matches can read the nested verb of
  // this group.
  Command sprint("sprint", "Show or update sprint membership for an issue");
  sprint.require_subcommand();
  sprint.subcommand(with(Command("show", "Show sprints an issue belongs to"),
                         {issue_id(), json_flag("Emit JSON instead of a marker-list")}));
  // Takes several issue ids. Board and sprint are optional here, and their fallbacks are named
  // only in the help text.
  sprint.subcommand(with(
      Command("set", "Assign one or more issues to a sprint"),
      {
          words("issue_ids", "ISSUE_IDS").make_required(),
          option("board", "board", "BOARD", "Board name (defaults to the `board` config value)"),
          option("sprint", "sprint", "SPRINT",
                 "Sprint name (defaults to `default_sprint` config, then the board's current sprint)"),
          json_flag(kJ3),
      }));
  c.subcommand(std::move(sprint));

  Command tag("tag", "Add or remove a tag on an issue");
  tag.require_subcommand();
  tag.subcommand(tag_command("add", "Add a tag (creates the tag if it does not exist)"));
  tag.subcommand(tag_command("remove", "Remove a tag from the issue"));
  c.subcommand(std::move(tag));

  // Both grammars are identical. from_matches tells them apart only by name, wrapping the same
  // IssueLinkArgs in Link or Unlink.
  c.subcommand(link_command("link", "Link or unlink an issue to another issue"));
  c.subcommand(link_command("unlink", "Remove a link from an issue"));

  Command attachment("attachment", "Manage attachments on an issue");
  attachment.require_subcommand();
  attachment.subcommand(
      with(Command("list", "List attachments on an issue"), {issue_id(), json_flag("Emit JSON instead of a table")}));
  // Typed as a path and carries no --json, so IssueAttachmentAddArgs holds only the id and the
  // file.
  attachment.subcommand(with(Command("add", "Upload a local file as an attachment"),
                             {issue_id(), Arg::positional("file", "FILE", "Local file path to upload")
                                              .of_type(pc::ValueType::path)
                                              .make_required()}));
  // When --output is omitted, attachment get saves under the attachment's own name, which must
  // then be a plain file name.
  attachment.subcommand(with(
      Command("get", "Download an attachment by name to a local file or directory"),
      {
          issue_id(),
          Arg::positional("name", "NAME", "Attachment filename (as shown by `attachment list`)").make_required(),
          option("output", "output", "OUTPUT", "Destination path; defaults to `./<name>` in the current directory")
              .of_type(pc::ValueType::path),
      }));
  attachment.subcommand(with(
      Command("remove", "Delete an attachment by id"),
      {issue_id(),
       Arg::positional("attachment_id", "ATTACHMENT_ID", "Attachment id (from `attachment list`)").make_required()}));
  c.subcommand(std::move(attachment));

  // Needs at least one id and -c/--command. There is no --json, and a dry run prints the server's
  // parse instead.
  c.subcommand(with(Command("apply", "Apply a raw YouTrack command-language string to one or more issues"),
                    {
                        words("issue_ids", "ISSUE_IDS", "One or more issue ids").make_required(),
                        option("command", "command", "COMMAND",
                               "Raw YouTrack command-language string (e.g. \"state Done\", \"tag wip\", \"for pquill\")")
                            .short_flag('c')
                            .make_required(),
                    }));
  c.subcommand(with(Command("get-field", "Read a single custom field's current value"),
                    {issue_id(), Arg::positional("field", "FIELD", kF1).make_required(),
                     json_flag("Emit JSON `{\"field\",\"value\",\"raw\",\"type\"}` instead of the bare value")}));
  // The value words are required and are kept as a list in the record.
  c.subcommand(with(
      Command("set-field", "Update an arbitrary enum custom field by name (mirrors set-state for non-State fields)"),
      {issue_id(), Arg::positional("field", "FIELD", kF1).make_required(),
       words("value", "VALUE", "New value; joined with spaces if multiple words (e.g. `Needs Review`)").make_required(),
       json_flag(kJ3)}));
  // Has its own FIELD help because it adds the note about fields that the project marks required.
  c.subcommand(with(Command("clear-field", "Return a single-value custom field to its unset state"),
                    {issue_id(),
                     Arg::positional("field", "FIELD",
                                     "Custom field name (case-sensitive, quote when it contains spaces, e.g. \"AI "
                                     "Agent\"). YouTrack rejects clearing a field the project marks required")
                         .make_required(),
                     json_flag(kJ3)}));
  c.subcommand(with(Command("set-state", "Update the State custom field"),
                    {issue_id(), words("state", "STATE").make_required(), json_flag(kJ3)}));
  // MINUTES is typed u32, so the parser rejects non-numbers; from_matches reads it with number()
  // after checking that it is present.
  c.subcommand(with(Command("set-estimation", "Update the Estimation custom field (minutes)"),
                    {issue_id(),
                     Arg::positional("minutes", "MINUTES", "").of_type(pc::ValueType::u32).make_required(),
                     json_flag(kJ3)}));
  // Every option is optional and there is no --json; daily_sync::run turns absent values into 0 or
  // "".
  c.subcommand(with(Command("daily-sync", "Combined work / comment / state update in one call"),
                    {
                        issue_id(),
                        u32_option("minutes", "minutes", "MINUTES", ""),
                        option("comment", "comment", "COMMENT", ""),
                        option("state", "state", "STATE", ""),
                        option("work", "work", "WORK", ""),
                    }));
  // Also answers to "gantt". Its arguments come from IssueTimelineArgs::augment_args, so the
  // grammar and from_arg_matches sit together.
  Command timeline("timeline", "Compute a Gantt/timeline model for a set of issues (or a query)");
  timeline.alias("gantt");
  IssueTimelineArgs::augment_args(timeline);
  c.subcommand(std::move(timeline));
  // The two field names default to "Start date" and "Due date", so from_matches reads them with
  // required(). The dates themselves are optional.
  c.subcommand(with(Command("schedule", "Set an issue's schedule dates (start / due date custom fields)"),
                    {
                        issue_id(),
                        option("start_date", "start-date", "START_DATE", "Start date as `YYYY-MM-DD` (UTC)"),
                        option("due_date", "due-date", "DUE_DATE", "Due date as `YYYY-MM-DD` (UTC)"),
                        option("start_field", "start-field", "START_FIELD", "Override the start-date custom field name")
                            .default_to("Start date"),
                        option("due_field", "due-field", "DUE_FIELD", "Override the due-date custom field name")
                            .default_to("Due date"),
                        json_flag(kJ3),
                    }));
}

// building turns any BuildError thrown by required, sub, at_least_one or unknown into the
// unexpected message. Other exceptions pass through.
std::expected<IssueCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> IssueCommands {
    const pc::Matches& s = sub(m);
    const std::string& name = *m.subcommand_name();
    // Read once from the subcommand's matches and reused by each branch that records --json.
    const bool json = s.flag("json");
    if (name == "create")
      return IssueCreateArgs{required(s, "project"), required(s, "summary"), text(s, "description"),
                             text(s, "description_file"), text(s, "issue_type"), text(s, "assignee"), json};
    if (name == "update")
      return IssueUpdateArgs{required(s, "issue_id"), text(s, "summary"),    text(s, "description"),
                             text(s, "description_file"), text(s, "state"), text(s, "priority"),
                             text(s, "issue_type"),      text(s, "assignee"), json};
    if (name == "delete") return IssueDeleteArgs{required(s, "issue_id"), s.flag("yes")};
    if (name == "comment")
      return IssueCommentArgs{required(s, "issue_id"), s.values("text"), text(s, "comment_file"), json};
    if (name == "inspect") return IssueInspectArgs{required(s, "issue_id"), json};
    if (name == "history")
      return IssueHistoryArgs{required(s, "issue_id"), s.values("categories"), text(s, "since"), text(s, "until"),
                              u64(s, "limit"), json};
    // In nested groups, s holds the group's matches and g the leaf's, while the verb is read from
    // s.
    if (name == "sprint") {
      const pc::Matches& g = sub(s);
      const std::string& verb = *s.subcommand_name();
      if (verb == "show") return IssueSprintCommands{IssueSprintShowArgs{required(g, "issue_id"), g.flag("json")}};
      if (verb == "set")
        return IssueSprintCommands{
            IssueSprintSetArgs{at_least_one(g, "issue_ids"), text(g, "board"), text(g, "sprint"), g.flag("json")}};
      // unknown is [[noreturn]], so a group whose verb matches nothing cannot fall through to the
      // next name test.
      unknown(verb);
    }
    if (name == "tag") {
      const pc::Matches& g = sub(s);
      const std::string& verb = *s.subcommand_name();
      if (verb == "add")
        return IssueTagCommands{IssueTagAddArgs{required(g, "issue_id"), required(g, "tag"), g.flag("json")}};
      if (verb == "remove")
        return IssueTagCommands{IssueTagRemoveArgs{required(g, "issue_id"), required(g, "tag"), g.flag("json")}};
      unknown(verb);
    }
    if (name == "link") return Link{link_args(s)};
    if (name == "unlink") return Unlink{link_args(s)};
    if (name == "attachment") {
      const pc::Matches& g = sub(s);
      const std::string& verb = *s.subcommand_name();
      if (verb == "list")
        return IssueAttachmentCommands{IssueAttachmentListArgs{required(g, "issue_id"), g.flag("json")}};
      if (verb == "add")
        return IssueAttachmentCommands{IssueAttachmentAddArgs{required(g, "issue_id"), required(g, "file")}};
      if (verb == "get") {
        // --output is read as text and becomes a filesystem path only when it is given.
        std::optional<std::filesystem::path> output;
        if (auto o = text(g, "output")) output = *o;
        return IssueAttachmentCommands{IssueAttachmentGetArgs{required(g, "issue_id"), required(g, "name"), output}};
      }
      if (verb == "remove")
        return IssueAttachmentCommands{
            IssueAttachmentRemoveArgs{required(g, "issue_id"), required(g, "attachment_id")}};
      unknown(verb);
    }
    if (name == "apply") return IssueApplyArgs{at_least_one(s, "issue_ids"), required(s, "command")};
    if (name == "get-field") return IssueGetFieldArgs{required(s, "issue_id"), required(s, "field"), json};
    if (name == "set-field")
      return IssueSetFieldArgs{required(s, "issue_id"), required(s, "field"), at_least_one(s, "value"), json};
    if (name == "clear-field") return IssueClearFieldArgs{required(s, "issue_id"), required(s, "field"), json};
    if (name == "set-state") return IssueSetStateArgs{required(s, "issue_id"), at_least_one(s, "state"), json};
    // Presence is checked first so that a missing value gives a BuildError instead of
    // dereferencing an empty optional from number().
    if (name == "set-estimation") {
      if (!s.contains("minutes")) throw BuildError{"the following required argument was not provided: minutes"};
      return IssueSetEstimationArgs{required(s, "issue_id"), *number(s, "minutes"), json};
    }
    // minutes stays optional here; daily_sync::run maps its absence to 0.
    if (name == "daily-sync")
      return IssueDailySyncArgs{required(s, "issue_id"), number(s, "minutes"), text(s, "comment"), text(s, "state"),
                                text(s, "work")};
    if (name == "timeline") return IssueTimelineArgs::from_arg_matches(s);
    if (name == "schedule")
      return IssueScheduleArgs{required(s, "issue_id"),    text(s, "start_date"),     text(s, "due_date"),
                               required(s, "start_field"), required(s, "due_field"), json};
    // Any name not matched above throws a BuildError through unknown().
    unknown(name);
  });
}

// Appends timeline's arguments to a command that already exists. The ids conflict with --query,
// minutes-per-day is typed i64 with default "480", and every field name has a default.
void IssueTimelineArgs::augment_args(Command& c) {
  add_args(c, {
                  words("issue_ids", "ISSUE_IDS", "Issue ids to chart. Mutually exclusive with --query")
                      .conflicts({"query"}),
                  option("query", "query", "QUERY",
                         "YouTrack search query to resolve the issue set instead of explicit ids")
                      .short_flag('q'),
                  option("start_field", "start-field", "START_FIELD",
                         "Start-date custom field name (YouTrack Gantt default)")
                      .default_to("Start date"),
                  option("estimation_field", "estimation-field", "ESTIMATION_FIELD",
                         "Estimation/duration custom field name")
                      .default_to("Estimation"),
                  option("due_field", "due-field", "DUE_FIELD",
                         "Stored due-date custom field name (preferred over a computed end)")
                      .default_to("Due date"),
                  option("assignee_field", "assignee-field", "ASSIGNEE_FIELD", "Assignee (people) custom field name")
                      .default_to("Assignee"),
                  option("dependency_link", "dependency-link", "DEPENDENCY_LINK",
                         "Dependency link verb (YouTrack Gantt default)")
                      .default_to("depends on"),
                  option("aggregation_link", "aggregation-link", "AGGREGATION_LINK",
                         "Aggregation (parent/child) link verb (YouTrack Gantt default)")
                      .default_to("parent for"),
                  option("minutes_per_day", "minutes-per-day", "MINUTES_PER_DAY",
                         "Working minutes per day used to turn an estimation into a calendar span")
                      .of_type(pc::ValueType::i64)
                      .default_to("480"),
                  json_flag("Emit JSON instead of a table"),
              });
}

// Each field-name option has a default_to, so required() finds a value for each one.
IssueTimelineArgs IssueTimelineArgs::from_arg_matches(const pc::Matches& s) {
  IssueTimelineArgs a;
  // The ids may be empty when --query is used; the grammar makes the two exclusive but requires
  // neither.
  a.issue_ids = s.values("issue_ids");
  a.query = text(s, "query");
  a.start_field = required(s, "start_field");
  a.estimation_field = required(s, "estimation_field");
  a.due_field = required(s, "due_field");
  a.assignee_field = required(s, "assignee_field");
  a.dependency_link = required(s, "dependency_link");
  a.aggregation_link = required(s, "aggregation_link");
  const std::string minutes = required(s, "minutes_per_day");
  // A leading '+' is skipped because from_chars accepts only '-' as a sign: "+600" reads as 600,
  // and the default "480" reads as 480.
  std::from_chars(minutes.data() + (minutes.starts_with('+') ? 1 : 0), minutes.data() + minutes.size(),
                  a.minutes_per_day);
  a.json = s.flag("json");
  return a;
}

}  // namespace vorn::commands::issue
