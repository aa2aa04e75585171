// The issue command family: its grammar below `vorn issue`, its argument
// records and its handler.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::issue {

// project and summary are required. description and description_file have the inline-text and file
// shape that read_text_arg takes.
struct IssueCreateArgs {
  std::string project;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> description_file;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
  bool json = false;
};

struct IssueUpdateArgs {
  std::string issue_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> description_file;
  std::optional<std::string> state;
  std::optional<std::string> priority;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
  bool json = false;
};

struct IssueDeleteArgs {
  std::string issue_id;
  // Set by the caller to confirm the deletion.
  bool yes = false;
};

struct IssueCommentArgs {
  std::string issue_id;
  std::vector<std::string> text;  // the words as typed
  // A path to read the comment from, or "-" for stdin, in the form read_text_arg accepts.
  std::optional<std::string> comment_file;
  bool json = false;
};

struct IssueInspectArgs {
  std::string issue_id;
  bool json = false;
};

// history::run fills an empty category list with DEFAULT_HISTORY_CATEGORIES and parses since and
// until as dates.
struct IssueHistoryArgs {
  std::string issue_id;
  std::vector<std::string> categories;
  std::optional<std::string> since;
  std::optional<std::string> until;
  // Defaults to 100; history::run rejects 0.
  std::uint64_t limit = 100;
  bool json = false;
};

struct IssueSprintShowArgs {
  std::string issue_id;
  bool json = false;
};

struct IssueSprintSetArgs {
  // One sprint assignment can target several issues.
  std::vector<std::string> issue_ids;
  std::optional<std::string> board;
  std::optional<std::string> sprint;
  bool json = false;
};
using IssueSprintCommands = std::variant<IssueSprintShowArgs, IssueSprintSetArgs>;

struct IssueTagAddArgs {
  std::string issue_id;
  std::string tag;
  bool json = false;
};
struct IssueTagRemoveArgs {
  std::string issue_id;
  std::string tag;
  bool json = false;
};
using IssueTagCommands = std::variant<IssueTagAddArgs, IssueTagRemoveArgs>;

// link_type is matched by resolve_link_verb against both verbs and type names.
struct IssueLinkArgs {
  std::string issue_id;
  // Used when no link type is given; it still has to resolve against the instance's types.
  std::string link_type = "relates";
  std::string target_id;
  bool json = false;
};

struct IssueAttachmentListArgs {
  std::string issue_id;
  bool json = false;
};
struct IssueAttachmentAddArgs {
  std::string issue_id;
  std::filesystem::path file;
};
struct IssueAttachmentGetArgs {
  std::string issue_id;
  std::string name;
  // Optional; when unset, no output path is supplied.
  std::optional<std::filesystem::path> output;
};
struct IssueAttachmentRemoveArgs {
  std::string issue_id;
  std::string attachment_id;
};
using IssueAttachmentCommands =
    std::variant<IssueAttachmentListArgs, IssueAttachmentAddArgs, IssueAttachmentGetArgs, IssueAttachmentRemoveArgs>;

struct IssueApplyArgs {
  std::vector<std::string> issue_ids;
  // The command-language text applied to every listed issue.
  std::string command;
};

struct IssueGetFieldArgs {
  std::string issue_id;
  std::string field;
  bool json = false;
};

struct IssueSetFieldArgs {
  std::string issue_id;
  std::string field;
  // The value as separate words.
  std::vector<std::string> value;
  bool json = false;
};

struct IssueClearFieldArgs {
  std::string issue_id;
  std::string field;
  bool json = false;
};

struct IssueSetStateArgs {
  std::string issue_id;
  // The state name as separate words.
  std::vector<std::string> state;
  bool json = false;
};

struct IssueSetEstimationArgs {
  std::string issue_id;
  // Whole minutes; defaults to 0.
  std::uint32_t minutes = 0;
  bool json = false;
};

struct IssueDailySyncArgs {
  std::string issue_id;
  // Each optional part of the daily sync is independent; an unset one is left out.
  std::optional<std::uint32_t> minutes;
  std::optional<std::string> comment;
  std::optional<std::string> state;
  std::optional<std::string> work;
};

// Timeline reads its field and link-type names from these, so each default can be overridden per
// run.
struct IssueTimelineArgs {
  std::vector<std::string> issue_ids;
  std::optional<std::string> query;
  std::string start_field = "Start date";
  std::string estimation_field = "Estimation";
  std::string due_field = "Due date";
  std::string assignee_field = "Assignee";
  std::string dependency_link = "depends on";
  std::string aggregation_link = "parent for";
  // 480 minutes is eight hours; this many minutes count as one day.
  std::int64_t minutes_per_day = 480;
  bool json = false;

  // The ten arguments of `timeline`, in help order.
  static void augment_args(platform::cli::Command& command);
  // Throws BuildError when a defaulted value is missing.
  static IssueTimelineArgs from_arg_matches(const platform::cli::Matches& matches);
};

struct IssueScheduleArgs {
  std::string issue_id;
  std::optional<std::string> start_date;
  std::optional<std::string> due_date;
  // Names of the date fields to write; the dates themselves are optional.
  std::string start_field = "Start date";
  std::string due_field = "Due date";
  bool json = false;
};

// `link` and `unlink` carry the same record.
struct Link {
  // A separate wrapper for each direction makes Link and Unlink distinct alternatives in
  // IssueCommands, so std::visit can route each one to run_link_inner with its own remove flag.
  IssueLinkArgs args;
};
struct Unlink {
  IssueLinkArgs args;
};

// The chosen subcommand with its arguments, in the order of the help listing.
using IssueCommands =
    std::variant<IssueCreateArgs, IssueUpdateArgs, IssueDeleteArgs, IssueCommentArgs, IssueInspectArgs,
                 IssueHistoryArgs, IssueSprintCommands, IssueTagCommands, Link, Unlink, IssueAttachmentCommands,
                 IssueApplyArgs, IssueGetFieldArgs, IssueSetFieldArgs, IssueClearFieldArgs, IssueSetStateArgs,
                 IssueSetEstimationArgs, IssueDailySyncArgs, IssueTimelineArgs, IssueScheduleArgs>;

// Adds the family's subcommands to `vorn issue`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `issue`.
std::expected<IssueCommands, std::string> from_matches(const platform::cli::Matches& matches);

// Loads the active configuration once and runs the subcommand.
void run(const IssueCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::issue
