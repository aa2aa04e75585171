// Commands with YouTrack's own preview, clearing a field and writing an
// issue's schedule.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "marrow/error.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/api/fields.hpp"

namespace marrow::tools::issues {
namespace {

// Arguments of apply_command; issue_id is a plain field, not marked in_path.
struct ApplyCommandArgs {
  std::string issue_id;
  std::string command;
  std::optional<bool> dry_run;
};

// Arguments of clear_issue_field; field_name is passed on exactly as given.
struct ClearIssueFieldArgs {
  std::string issue_id;
  std::string field_name;
  std::optional<bool> dry_run;
};

// Arguments of set_issue_schedule; the three values are each optional, but at least one is
// required, and the two field-name overrides default to "Start date" and "Due date".
struct SetScheduleArgs {
  std::string issue_id;
  std::optional<std::string> start_date;
  std::optional<std::string> due_date;
  std::optional<std::uint32_t> estimation_minutes;
  std::optional<std::string> start_date_field;
  std::optional<std::string> due_date_field;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::issues

// The command's issue id travels in a JSON body, not in a path.
MARROW_ARGS(issues, ApplyCommandArgs, ARG(issue_id, TXT(issue_id)),
            ARG(command,
                "The YouTrack command to apply, e.g. `State Fixed`, `Assignee me`,\n"
                "`Priority Critical tag regression`, `Estimation 2h`. This is the way to\n"
                "change state, assignee, priority, type, estimation, tags, and links."),
            DRY_SHOWN);
MARROW_ARGS(issues, ClearIssueFieldArgs, ARG(issue_id, TXT(issue_id)).in_path(),
            ARG(field_name,
                "Name of the single-value custom field to clear, exactly as\n"
                "`list_issue_custom_fields` reports it (e.g. `AI Agent`, `Due Date`)."),
            DRY_SHOWN);
// The body checks the issue id itself, after the rule on the fields given.
MARROW_ARGS(issues, SetScheduleArgs, ARG(issue_id, TXT(issue_id)),
            ARG(start_date, "Start date as `yyyy-MM-dd`, written to the start-date field."),
            ARG(due_date, "Due date as `yyyy-MM-dd`, written to the due-date field."),
            ARG(estimation_minutes, "Estimation in minutes, written to the `Estimation` period field."),
            ARG(start_date_field, "Date custom field for the start date (default `Start date`).").hidden(),
            ARG(due_date_field, "Date custom field for the due date (default `Due date`).").hidden(), DRY_SHOWN);

namespace marrow::tools::issues {
namespace {

// Builds the dry-run preview from YouTrack's own parse of the command: one entry per parsed
// command with its description, error and delete flag, plus the overall has_errors verdict.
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

// With dry_run true, only the assist endpoint is asked and nothing is applied; otherwise the
// command is applied to the one issue and echoed back.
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

// The reply reports value as JSON null, the field's state after clearing.
ToolResult clear_issue_field(const ToolCall& call, ClearIssueFieldArgs args) {
  tallow::api::clear_custom_field(call.yt(), args.issue_id, args.field_name);
  Json out = Json::object();
  out["ok"] = true;
  out["issue_id"] = args.issue_id;
  out["field_name"] = args.field_name;
  out["value"] = nullptr;
  return json(out);
}

ToolResult set_issue_schedule(const ToolCall& call, SetScheduleArgs args) {
  // This rule runs before refuse_bad_id, so a call with no values and a bad id reports the missing
  // values.
  if (!args.start_date && !args.due_date && !args.estimation_minutes)
    return std::unexpected(error::invalid_params("provide at least one of start_date, due_date, or estimation_minutes"));
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  // An override changes both the field that is written and the key it is reported under in
  // applied.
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
    // If both field names are equal, the due date is written over the start date in the same
    // field, and applied keeps only the due date under that key.
    tallow::api::set_date_field(call.yt(), args.issue_id, due_field, *args.due_date);
    applied[due_field] = *args.due_date;
  }
  if (args.estimation_minutes) {
    // Estimation goes through the command language rather than a field write: 90 minutes becomes
    // "90m" and the command "Estimation 90m".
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

}  // namespace

// apply_command is the only tool here marked PreviewableMutation, and its body is the only one
// here that reads dry_run.
void define_command_tools(Tools& out) {
  out.push_back(define<ApplyCommandArgs, &apply_command>({"apply_command", WriteMode::PreviewableMutation,
      "Apply a YouTrack command to an issue (e.g. `State Fixed`, `Assignee me`, `tag regression`, `Priority Critical`). General-purpose way to change fields, tags, and links via the command language."}));
  out.push_back(define<ClearIssueFieldArgs, &clear_issue_field>({"clear_issue_field", WriteMode::Mutation,
      "Set a single-value custom field on an issue back to no value (the state a freshly filed issue is in, e.g. `AI Agent` rendered as \"No AI Agent\"). Works for enum, user, date, and other single-value fields; use `list_issue_custom_fields` for exact field names. Clearing an already-unset field succeeds as a no-op. YouTrack rejects clearing a field the project marks required, and that error is returned verbatim. Inverse of setting a field via `apply_command`."}));
  out.push_back(define<SetScheduleArgs, &set_issue_schedule>({"set_issue_schedule", WriteMode::Mutation,
      "Set an issue's scheduling fields: `start_date` and/or `due_date` (each `yyyy-MM-dd`) and/or `estimation_minutes`. Provide at least one. The start/due date custom-field names are overridable (default `Start date` / `Due date`)."}));
}

}  // namespace marrow::tools::issues
