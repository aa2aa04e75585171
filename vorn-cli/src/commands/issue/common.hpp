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
#include "presentation.hpp"

namespace spindle {
// A forward declaration is enough because every entry point below takes the config by reference;
// the .cpp files include spindle/config.hpp to reach its members.
struct Config;
}

namespace vorn::commands::issue {

using Json = nlohmann::ordered_json;

// The file's text ("-" reads standard input) when a path is given, else the
// inline text unchanged.
std::optional<std::string> read_text_arg(std::optional<std::string> inline_text,
                                         const std::optional<std::string>& file);

// The mutating subcommands check this before each changing request. When it is true they print
// what they would do and skip that request.
bool dry_run();
bool quiet();
using presentation::envelope;
using presentation::finish;
using presentation::join_words;
using presentation::print_json;
using presentation::print_line;
using presentation::print_pretty;
using presentation::say;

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
// tag add and tag remove share one name and are told apart by overload resolution on the record
// type. link and unlink instead share run_link_inner and pass a remove flag.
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
