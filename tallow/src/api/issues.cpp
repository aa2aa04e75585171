/*
 * Covers issue-level operations: creating, updating and deleting issues, adding comments, reading
 * sprints, activities and custom fields, plus daily_sync, which chains a work log, a comment and a
 * state change. Every path is built through issue_path, so the id is escaped as one segment.
 * create_issue validates the request, resolves the project's internal id from its short name, and
 * adds Type and Assignee fields only when they are non-blank after trimming. daily_sync runs its
 * steps in a fixed order and stops at the first failure with DailySyncFailure, which carries the
 * labels of the steps already finished.
 */
#include "tallow/api/issues.hpp"

#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text.hpp"
#include "tallow/api/fields.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/api/work_items.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {
namespace {

using platform::text::trim;

std::string issue_path(std::string_view issue_id) { return "/api/issues/" + path_segment(issue_id); }

}  // namespace

// Blank type or assignee values are dropped, not sent. For example, issue_type "  " adds no Type
// entry. An empty result keeps customFields out of the create body entirely.
std::vector<Json> build_create_custom_fields(const CreateIssueRequest& request) {
  std::vector<Json> fields;
  if (request.issue_type) {
    if (auto type = trim(*request.issue_type); !type.empty()) {
      fields.push_back(Json{{"name", "Type"}, {"$type", "SingleEnumIssueCustomField"}, {"value", {{"name", type}}}});
    }
  }
  if (request.assignee) {
    if (auto login = trim(*request.assignee); !login.empty()) {
      fields.push_back(
          Json{{"name", "Assignee"}, {"$type", "SingleUserIssueCustomField"}, {"value", {{"login", login}}}});
    }
  }
  return fields;
}

model::Issue create_issue(const Client& client, const CreateIssueRequest& request) {
  // Both checks run before any request, so an invalid request costs no network call.
  if (trim(request.summary).empty()) raise(ApiError::invalid("summary is required"));
  if (trim(request.project_short_name).empty()) raise(ApiError::invalid("project short name is required"));
  // The project lookup and the post share one as_api_error wrapper, so a missing project and a
  // failed post reach the caller in the same form.
  return as_api_error([&] {
    Json body = Json::object();
    body["project"] = Json{{"id", resolve_project_id(client, request.project_short_name)}};
    body["summary"] = request.summary;
    if (!request.description.empty()) body["description"] = request.description;
    if (auto fields = build_create_custom_fields(request); !fields.empty()) body["customFields"] = std::move(fields);
    return client.post_json<model::Issue>(fmt::format("/api/issues?fields={}", issue_write_fields), body);
  });
}

model::Issue update_issue(const Client& client, std::string_view issue_id, const std::optional<std::string>& summary,
                          const std::optional<std::string>& description) {
  const std::string path = fmt::format("{}?fields={}", issue_path(issue_id), issue_write_fields);
  // Only the fields that are given enter the body. With both absent, an empty object is posted.
  Json body = Json::object();
  if (summary) body["summary"] = *summary;
  if (description) body["description"] = *description;
  return client.post_json<model::Issue>(path, body);
}

void delete_issue(const Client& client, std::string_view issue_id) { client.delete_ignore(issue_path(issue_id)); }

void add_comment(const Client& client, std::string_view issue_id, std::string_view text) {
  client.post_ignore(issue_path(issue_id) + "/comments?fields=id,text", Json{{"text", text}});
}

std::vector<model::Sprint> list_issue_sprints(const Client& client, std::string_view issue_id) {
  return client.get_json<std::vector<model::Sprint>>(
      fmt::format("{}/sprints?fields={}", issue_path(issue_id), issue_sprint_fields));
}

std::vector<model::Activity> list_issue_activities(const Client& client, std::string_view issue_id,
                                                   const std::vector<std::string>& categories,
                                                   std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                                                   std::size_t limit) {
  std::string base = fmt::format("{}/activities?fields={}", issue_path(issue_id), activity_fields);
  // Categories are joined with commas and escaped as one query value; for example, {"A","B"} is
  // sent as the escaped form of "A,B".
  if (!categories.empty()) base += "&categories=" + query_value(fmt::format("{}", fmt::join(categories, ",")));
  if (start) base += fmt::format("&start={}", *start);
  if (end) base += fmt::format("&end={}", *end);

  const ListingBound bound;
  std::vector<model::Activity> out;
  // Pages are read until one comes back short or the limit is reached. The last page can
  // overshoot, so the result is trimmed afterwards. Example: with page_size 100 and limit 150, two
  // full pages give 200 items, which are cut to 150. A limit of 0 still reads one page.
  for (std::size_t skip = 0;; skip += page_size) {
    auto page =
        client.get_json<std::vector<model::Activity>>(fmt::format("{}&$top={}&$skip={}", base, page_size, skip));
    // A page at least page_size long may have more behind it.
    const bool full = page.size() >= page_size;
    out.insert(out.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (!full || out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<model::CustomField> list_issue_custom_fields(const Client& client, std::string_view issue_id) {
  return client
      .get_json<model::CustomFieldsOnly>(fmt::format("{}?fields={}", issue_path(issue_id), custom_field_fields))
      .custom_fields;
}

// The exception's message is the ApiError's text. completed_ holds the labels of the steps done
// before the failure.
DailySyncFailure::DailySyncFailure(std::vector<std::string> completed, ApiError error)
    : std::runtime_error(error.what()), completed_(std::move(completed)), error_(std::move(error)) {}

std::vector<std::string> daily_sync(const Client& client, std::string_view issue_id, std::uint32_t minutes,
                                    std::string_view comment, std::string_view state, std::string_view work) {
  std::vector<std::string> done;
  // Runs one step; its failure ends the sync with the labels so far.
  auto step = [&](auto&& fn) {
    try {
      fn();
    } catch (const ApiError& error) {
      throw DailySyncFailure(done, error);
    } catch (const ClientError& error) {
      throw DailySyncFailure(done, ApiError::client(error));
    }
  };

  // Zero minutes means no work log. With no comment and no state as well, there is nothing to
  // send.
  if (minutes == 0 && comment.empty() && state.empty()) {
    throw DailySyncFailure({}, ApiError::invalid("nothing to do: provide --minutes, --comment, or --state"));
  }
  if (minutes != 0) {
    // Work text falls back to the comment, so a lone --comment both describes the logged work and
    // is posted as a comment.
    const std::string_view description = work.empty() ? comment : work;
    if (description.empty()) {
      // This check runs before any step, so completed is empty and nothing has been sent.
      throw DailySyncFailure({}, ApiError::invalid("work log requires --work or --comment when --minutes is set"));
    }
    step([&] { add_work_item(client, issue_id, minutes, description); });
    done.push_back(fmt::format("logged {} minutes", minutes));
  }
  if (!comment.empty()) {
    step([&] { add_comment(client, issue_id, comment); });
    done.push_back("added comment");
  }
  if (!state.empty()) {
    step([&] { update_state(client, issue_id, state); });
    done.push_back(fmt::format("set state to {}", state));
  }
  return done;
}

}  // namespace tallow::api
