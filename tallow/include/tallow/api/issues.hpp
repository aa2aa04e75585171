// Operations on single issues: create, change, delete, comment, and the
// reads of an issue's sprints, history and custom fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/errors.hpp"
#include "tallow/model/activity.hpp"
#include "tallow/model/agile.hpp"
#include "tallow/model/issue.hpp"

namespace tallow::api {

// What the create and update requests ask YouTrack to send back.
inline constexpr std::string_view issue_write_fields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name))";
inline constexpr std::string_view issue_sprint_fields = "id,name,isCurrent,start,finish,archived";
inline constexpr std::string_view activity_fields =
    "id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";
inline constexpr std::string_view custom_field_fields =
    "customFields(name,value($type,name,presentation,fullName,login,minutes,text))";

struct CreateIssueRequest {
  std::string project_short_name;
  std::string summary;
  std::string description;  // empty: none
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;  // a login
};

// The "Type" entry (trimmed type), then the "Assignee" entry (trimmed
// login), each only when not blank; {name, $type, value} in that order.
std::vector<Json> build_create_custom_fields(const CreateIssueRequest& request);

// Refuses a blank summary, then a blank project short name (ApiError::Invalid,
// before any request); finds the project by its untrimmed short name; one POST.
model::Issue create_issue(const Client& client, const CreateIssueRequest& request);

// One POST of {summary?, description?} as given; {} when neither.
model::Issue update_issue(const Client& client, std::string_view issue_id, const std::optional<std::string>& summary,
                          const std::optional<std::string>& description);

void delete_issue(const Client& client, std::string_view issue_id);

// One POST of {"text": text}; YouTrack's answer is not read.
void add_comment(const Client& client, std::string_view issue_id, std::string_view text);

// The sprints the issue belongs to, one unpaged read.
std::vector<model::Sprint> list_issue_sprints(const Client& client, std::string_view issue_id);

// At most `limit` activities in YouTrack's order, read in pages of 100 until
// a short page or `limit` collected; categories travel joined by ",".
std::vector<model::Activity> list_issue_activities(const Client& client, std::string_view issue_id,
                                                   const std::vector<std::string>& categories,
                                                   std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                                                   std::size_t limit);

// The issue's custom fields with their values exactly as YouTrack sent them.
std::vector<model::CustomField> list_issue_custom_fields(const Client& client, std::string_view issue_id);

// A daily sync stopped by a failing step or check. The steps done before it
// stay done; its text is the error's text alone.
class DailySyncFailure : public std::runtime_error {
 public:
  DailySyncFailure(std::vector<std::string> completed, ApiError error);
  const std::vector<std::string>& completed() const { return completed_; }
  const ApiError& error() const { return error_; }

 private:
  std::vector<std::string> completed_;
  ApiError error_;
};

// Logs work (minutes not 0; the work text, else the comment), adds the
// comment (not empty), sets the state (not empty), in that order and up to
// the first failure. Returns the labels of the steps done; throws
// DailySyncFailure carrying those done before a failure.
std::vector<std::string> daily_sync(const Client& client, std::string_view issue_id, std::uint32_t minutes,
                                    std::string_view comment, std::string_view state, std::string_view work);

}  // namespace tallow::api
