// What the issue subcommands share: their entry points, the output
// conventions (confirmation lines, DRY-RUN lines, the JSON action envelope)
// and the reading of long texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/issue/issue.hpp"

namespace spindle {
struct Config;
}

namespace vorn::commands::issue {

using Json = nlohmann::ordered_json;

// The file's text ("-" reads standard input) when a path is given, else the
// inline text unchanged.
std::optional<std::string> read_text_arg(std::optional<std::string> inline_text,
                                         const std::optional<std::string>& file);

bool dry_run();
bool quiet();
// A confirmation or DRY-RUN line; nothing under the quiet flag.
void say(std::string_view line);
// A document or view line; printed whatever the flags say.
void print_line(std::string_view line);
// Pretty JSON and one line feed.
void print_json(const Json& value);

// {"issue": id, "action": action}; the action's own keys follow, then finish().
Json envelope(std::string_view issue_id, std::string_view action);
// Adds dry_run and ok and prints the envelope.
void finish(Json envelope);

// The words joined by one space.
std::string join_words(const std::vector<std::string>& words, std::string_view separator = " ");

namespace create { void run(const spindle::Config& config, const IssueCreateArgs& args); }
namespace update {
void run(const spindle::Config& config, const IssueUpdateArgs& args);
std::string build_field_command(const IssueUpdateArgs& args);
}  // namespace update
namespace delete_ { void run(const spindle::Config& config, const IssueDeleteArgs& args); }
namespace comment { void run(const spindle::Config& config, const IssueCommentArgs& args); }
namespace inspect { void run(const spindle::Config& config, const IssueInspectArgs& args); }
namespace history { void run(const spindle::Config& config, const IssueHistoryArgs& args); }
namespace sprint_show { void run(const spindle::Config& config, const IssueSprintShowArgs& args); }
namespace sprint_set { void run(const spindle::Config& config, const IssueSprintSetArgs& args); }
namespace tag {
void run(const spindle::Config& config, const IssueTagAddArgs& args);
void run(const spindle::Config& config, const IssueTagRemoveArgs& args);
}  // namespace tag
namespace link { void run_link_inner(const spindle::Config& config, const IssueLinkArgs& args, bool remove); }
namespace attachment { void run(const spindle::Config& config, const IssueAttachmentCommands& command); }
namespace apply { void run(const spindle::Config& config, const IssueApplyArgs& args); }
namespace get_field { void run(const spindle::Config& config, const IssueGetFieldArgs& args); }
namespace set_field { void run(const spindle::Config& config, const IssueSetFieldArgs& args); }
namespace clear_field { void run(const spindle::Config& config, const IssueClearFieldArgs& args); }
namespace set_state { void run(const spindle::Config& config, const IssueSetStateArgs& args); }
namespace set_estimation { void run(const spindle::Config& config, const IssueSetEstimationArgs& args); }
namespace daily_sync { void run(const spindle::Config& config, const IssueDailySyncArgs& args); }
namespace timeline { void run(const spindle::Config& config, const IssueTimelineArgs& args); }
namespace schedule { void run(const spindle::Config& config, const IssueScheduleArgs& args); }

}  // namespace vorn::commands::issue
