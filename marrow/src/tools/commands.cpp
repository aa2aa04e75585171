// Commands with YouTrack's own preview, clearing a field and writing an
// issue's schedule.
#include <fmt/format.h>

#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"
#include "marrow/tools/log_args.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/api/fields.hpp"

namespace marrow::tools::issues {

namespace {

Json command_preview(const tallow::model::CommandAssist& assist) {
  Json commands = Json::array();
  for (const auto& parsed : assist.commands) {
    Json entry = Json::object();
    entry["description"] = parsed.description_text();
    entry["error"] = parsed.error;
    entry["delete"] = parsed.delete_;
    commands.push_back(std::move(entry));
  }
  Json preview = Json::object();
  preview["endpoint"] = "/api/commands/assist";
  preview["has_errors"] = assist.has_errors();
  preview["commands"] = std::move(commands);
  return preview;
}

}  // namespace

ToolResult apply_command(const ToolCall& call, ApplyCommandArgs args) {
  if (args.dry_run.value_or(false)) {
    // YouTrack's verdict is shown, not enforced: errors in it still succeed.
    const auto assist = tallow::api::assist_command(call.yt(), args.command, {args.issue_id});
    return dry_run_envelope("apply_command", args, command_preview(assist));
  }
  tallow::api::apply_command_one(call.yt(), args.command, args.issue_id);
  Json out = Json::object();
  out["ok"] = true;
  out["issue_id"] = args.issue_id;
  out["command"] = args.command;
  return json(out);
}

ToolResult clear_issue_field(const ToolCall& call, ClearIssueFieldArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  tallow::api::clear_custom_field(call.yt(), args.issue_id, args.field_name);
  Json out = Json::object();
  out["ok"] = true;
  out["issue_id"] = args.issue_id;
  out["field_name"] = args.field_name;
  out["value"] = nullptr;
  return json(out);
}

ToolResult set_issue_schedule(const ToolCall& call, SetScheduleArgs args) {
  if (!args.start_date && !args.due_date && !args.estimation_minutes)
    return std::unexpected(error::invalid_params("provide at least one of start_date, due_date, or estimation_minutes"));
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  const std::string start_field = args.start_date_field.value_or("Start date");
  const std::string due_field = args.due_date_field.value_or("Due date");

  // One write after another; a failure stops the call and keeps what was
  // written before it.
  Json applied = Json::object();
  if (args.start_date) {
    tallow::api::set_date_field(call.yt(), args.issue_id, start_field, *args.start_date);
    applied[start_field] = *args.start_date;
  }
  if (args.due_date) {
    tallow::api::set_date_field(call.yt(), args.issue_id, due_field, *args.due_date);
    applied[due_field] = *args.due_date;
  }
  if (args.estimation_minutes) {
    const std::string duration = fmt::format("{}m", *args.estimation_minutes);
    tallow::api::apply_command_one(call.yt(), fmt::format("Estimation {}", duration), args.issue_id);
    applied["Estimation"] = duration;
  }
  Json out = Json::object();
  out["ok"] = true;
  out["issue_id"] = args.issue_id;
  out["applied"] = std::move(applied);
  return json(out);
}

}  // namespace marrow::tools::issues
