// The argument records of the 45 MCP tools, each declared once: the
// descriptor drives decoding, the input schema and the field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "marrow/tools/args.hpp"

namespace marrow::tools {

namespace text {
// Description texts shared by several descriptors through TXT(name). Editing one changes the
// schema text of every field that names it. A descriptor that writes its own literal, such as
// those for LinkArgs, DeleteIssueArgs or UpdateArticleArgs, is not affected.
inline constexpr std::string_view issue_id = "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.";
// Only DRY_SHOWN attaches this text. DRY_HIDDEN and the two `ARG(dry_run, {})` records do not use
// it.
inline constexpr std::string_view dry_run =
    "Preview only: when true the write is skipped and the call returns what\nit would have sent.";
// Used by both AttachmentIdArgs and DeleteAttachmentArgs, so the read and delete records describe
// the id alike.
inline constexpr std::string_view attachment_id = "The attachment's `id`, as returned by `list_issue_attachments`.";
inline constexpr std::string_view short_name = "Project short name (e.g. `PROJ`).";
// The exclusivity with `group` exists only in this text and its twin below. TeamMemberArgs and
// ProjectRoleArgs hold `user` and `group` as independent optionals.
inline constexpr std::string_view member_user = "Login of the user to act on. Mutually exclusive with `group`.";
inline constexpr std::string_view member_group = "Name of the user group to act on. Mutually exclusive with `user`.";
// Shared by ArticleIdArgs and DeleteArticleArgs. UpdateArticleArgs spells its own id description
// without the example.
inline constexpr std::string_view article_id =
    "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID.";
}  // namespace text

namespace issues {

struct SearchIssuesArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
  std::optional<bool> dry_run;
};

// Same layout as IssueIdArgs, yet a distinct type, so each has its own Descriptor specialization
// and its own issues::log_summary overload.
struct GetIssueArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

struct IssueIdArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

// `limit` is unsigned and optional; nullopt means no limit was given.
struct ActivitiesArgs {
  std::string issue_id;
  std::optional<std::uint32_t> limit;
  std::optional<bool> dry_run;
};

// `query` and `issue_ids` are both optional here, and the exactly-one rule appears only in their
// descriptions. When left unset, the named fields and links default, per their descriptions, to
// `Start date`, `Estimation`, `Due date`, `Assignee`, `depends on` and `parent for`.
struct TimelineArgs {
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> issue_ids;
  std::optional<std::string> start_date_field;
  std::optional<std::string> estimation_field;
  std::optional<std::string> due_date_field;
  std::optional<std::string> assignee_field;
  std::optional<std::string> dependency_link;
  std::optional<std::string> aggregation_link;
  // The only signed integer among the records. Its described default is 480 minutes, i.e. 8 hours
  // per working day.
  std::optional<std::int64_t> minutes_per_day;
  std::optional<bool> dry_run;
};

// Read-side pair of ids. DeleteAttachmentArgs has the same members but a Descriptor written out by
// hand.
struct AttachmentIdArgs {
  std::string issue_id;
  std::string attachment_id;
  std::optional<bool> dry_run;
};

// A record holding nothing but dry_run. users, projects and agile each declare an identical
// NoArgs, so every family binds its own Descriptor and log_summary overload.
struct NoArgs {
  std::optional<bool> dry_run;
};

// `project_short_name` and `summary` are plain strings rather than optionals, unlike the other
// three members.
struct CreateIssueArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
  std::optional<bool> dry_run;
};

// Only `issue_id` is a plain string; `summary` and `description` are independent optionals.
struct UpdateIssueArgs {
  std::string issue_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<bool> dry_run;
};

// Its descriptor uses its own issue_id text, which also admits draft IDs such as `3-22` and warns
// that deletion is irreversible.
struct DeleteIssueArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

// `command` holds the YouTrack command text; log_args.hpp keeps commands as given in the log
// summary.
struct ApplyCommandArgs {
  std::string issue_id;
  std::string command;
  std::optional<bool> dry_run;
};

// `field_name` must match the name `list_issue_custom_fields` reports, per its description.
struct ClearIssueFieldArgs {
  std::string issue_id;
  std::string field_name;
  std::optional<bool> dry_run;
};

// Dates stay strings in `yyyy-MM-dd`, and nothing in the record parses them. The two field members
// choose which date fields receive them, defaulting per their descriptions to `Start date` and
// `Due date`.
struct SetScheduleArgs {
  std::string issue_id;
  std::optional<std::string> start_date;
  std::optional<std::string> due_date;
  std::optional<std::uint32_t> estimation_minutes;
  std::optional<std::string> start_date_field;
  std::optional<std::string> due_date_field;
  std::optional<bool> dry_run;
};

// `file_path` and `content` are both optional. The exactly-one rule, and `filename` being required
// with `content`, appear only in the descriptions. `file_path` names a file on the machine that
// runs the server, the kind of access SourceKind::PerAccount in util.hpp marks as off limits for
// callers of the web service.
struct AddAttachmentArgs {
  std::string issue_id;
  std::optional<std::string> file_path;
  std::optional<std::string> content;
  std::optional<std::string> filename;
  std::optional<bool> dry_run;
};

// Write twin of AttachmentIdArgs; its Descriptor is written out by hand further down.
struct DeleteAttachmentArgs {
  std::string issue_id;
  std::string attachment_id;
  std::optional<bool> dry_run;
};

// Three plain strings: the source issue, the link verb or display name, and the target issue.
struct LinkArgs {
  std::string issue_id;
  std::string link_type;
  std::string target_issue_id;
  std::optional<bool> dry_run;
};

}  // namespace issues

namespace comments {

struct ListCommentsArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

struct AddCommentArgs {
  std::string issue_id;
  std::string text;
  std::optional<bool> dry_run;
};

}  // namespace comments

namespace users {

struct NoArgs {
  std::optional<bool> dry_run;
};

struct GetUserArgs {
  std::string login;
  std::optional<bool> dry_run;
};

// `top` is described as defaulting to 100 when unset.
struct ListUsersArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<bool> dry_run;
};

}  // namespace users

namespace server {

// Takes only dry_run, like the NoArgs records, but under its own name in the server family.
struct ServerVersionArgs {
  std::optional<bool> dry_run;
};

}  // namespace server

namespace projects {

struct NoArgs {
  std::optional<bool> dry_run;
};

struct ProjectRefArgs {
  std::string short_name;
  std::optional<bool> dry_run;
};

struct TeamMemberArgs {
  std::string short_name;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<bool> dry_run;
};

// `all` widens the listing to non-member holders of a project-scoped role, per its description.
struct ProjectTeamArgs {
  std::string short_name;
  std::optional<bool> all;
  std::optional<bool> dry_run;
};

// Like TeamMemberArgs, plus a plain `role` string naming the role as the instance defines it.
struct ProjectRoleArgs {
  std::string short_name;
  std::string role;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<bool> dry_run;
};

}  // namespace projects

namespace articles {

struct ListArticlesArgs {
  std::optional<std::string> project_short_name;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<bool> dry_run;
};

struct ArticleIdArgs {
  std::string id;
  std::optional<bool> dry_run;
};

struct DeleteArticleArgs {
  std::string id;
  std::optional<bool> dry_run;
};

// `parent_id` nests the new article under another when set; `content` may be left unset.
struct CreateArticleArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> content;
  std::optional<std::string> parent_id;
  std::optional<bool> dry_run;
};

struct UpdateArticleArgs {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> content;
  std::optional<bool> dry_run;
};

}  // namespace articles

namespace agile {

struct NoArgs {
  std::optional<bool> dry_run;
};

struct ListSprintsArgs {
  std::string board_name;
  std::optional<bool> dry_run;
};

// Board and sprint are given by name, not by id.
struct SetSprintArgs {
  std::string issue_id;
  std::string board_name;
  std::string sprint_name;
  std::optional<bool> dry_run;
};

}  // namespace agile

namespace work_items {

struct ListWorkItemsArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

// `minutes` has a default initializer because it is the only non-optional scalar member among the
// records. A default-constructed record therefore holds 0 rather than an indeterminate value. Its
// description asks for a positive number.
struct AddWorkItemArgs {
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::string description;
  std::optional<bool> dry_run;
};

struct DeleteWorkItemArgs {
  std::string issue_id;
  std::string work_item_id;
  std::optional<bool> dry_run;
};

}  // namespace work_items

}  // namespace marrow::tools

// ---- descriptors ----
// Every key is the member's own name.

#define MARROW_ARGS(Family, Name, ...)                                   \
  template <>                                                            \
  struct tallow::json::Descriptor<marrow::tools::Family::Name> {         \
    using T = marrow::tools::Family::Name;                               \
    static constexpr std::string_view expecting = "struct " #Name;       \
    static constexpr auto fields = std::tuple{__VA_ARGS__};              \
  }
// Stringizes the member, so each JSON key equals the member's name, and takes `&T::member` through
// the `T` alias each Descriptor declares. ARG is therefore usable only inside a Descriptor body
// that defines T.
#define ARG(member, description) marrow::tools::arg<&T::member>(#member, description)
#define TXT(name) marrow::tools::text::name
// The create, update, delete, apply, clear, set, add and link records end with this, showing
// dry_run with the shared text.
#define DRY_SHOWN ARG(dry_run, TXT(dry_run))
// The remaining records, apart from the two with `ARG(dry_run, {})`, end with this. hidden_arg is
// given only the key and no description.
#define DRY_HIDDEN marrow::tools::hidden_arg<&T::dry_run>("dry_run")

// Fields appear in the tuple in the order written here, and that order sets the schema's field
// order.
MARROW_ARGS(issues, SearchIssuesArgs,
            ARG(query,
                "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\n"
                "Defaults to all visible issues when empty."),
            ARG(top, "Maximum number of issues to return."), ARG(skip, "Number of issues to skip (for paging)."),
            DRY_HIDDEN);
MARROW_ARGS(issues, GetIssueArgs, ARG(issue_id, TXT(issue_id)), DRY_HIDDEN);
MARROW_ARGS(issues, IssueIdArgs, ARG(issue_id, TXT(issue_id)), DRY_HIDDEN);
MARROW_ARGS(issues, ActivitiesArgs, ARG(issue_id, TXT(issue_id)),
            ARG(limit, "Maximum number of activity entries to return."), DRY_HIDDEN);
// The defaults live only in these texts; the record keeps nullopt for any member left unset.
MARROW_ARGS(issues, TimelineArgs,
            ARG(query,
                "YouTrack search query selecting the issues to chart, e.g.\n"
                "`project: PROJ #Unresolved`. Provide exactly one of `query` or\n"
                "`issue_ids`."),
            ARG(issue_ids,
                "Explicit set of issue IDs to chart, in the order they should appear.\n"
                "Provide exactly one of `query` or `issue_ids`."),
            ARG(start_date_field, "Date custom field holding each bar's start (default `Start date`)."),
            ARG(estimation_field, "Period custom field holding each bar's duration (default `Estimation`)."),
            ARG(due_date_field,
                "Date custom field holding a stored end date, preferred over a computed\n"
                "one (default `Due date`)."),
            ARG(assignee_field, "People custom field used as each bar's owner (default `Assignee`)."),
            ARG(dependency_link, "Dependency link verb; the issues a bar depends on (default `depends on`)."),
            ARG(aggregation_link, "Aggregation link verb; the parent/child rollup (default `parent for`)."),
            ARG(minutes_per_day,
                "Working minutes per day, used to turn an estimation into calendar days\n"
                "when no stored end date exists (default `480`, i.e. 8h)."),
            DRY_HIDDEN);
MARROW_ARGS(issues, AttachmentIdArgs, ARG(issue_id, TXT(issue_id)), ARG(attachment_id, TXT(attachment_id)),
            DRY_HIDDEN);
MARROW_ARGS(issues, NoArgs, DRY_HIDDEN);
MARROW_ARGS(issues, CreateIssueArgs,
            ARG(project_short_name, "Project short name the issue belongs to (e.g. `PROJ`)."),
            ARG(summary, "Issue summary (title)."), ARG(description, "Issue description (Markdown)."),
            ARG(issue_type, "Optional issue Type (e.g. `Bug`, `Task`)."), ARG(assignee, "Optional assignee login."),
            DRY_SHOWN);
MARROW_ARGS(issues, UpdateIssueArgs, ARG(issue_id, TXT(issue_id)), ARG(summary, "New summary (title)."),
            ARG(description, "New description (Markdown)."), DRY_SHOWN);
MARROW_ARGS(issues, DeleteIssueArgs,
            ARG(issue_id,
                "Issue ID to delete: a readable ID (e.g. `PROJ-123`), a database ID, or a\n"
                "draft ID (e.g. `3-22`). Deletion is IRREVERSIBLE."),
            DRY_SHOWN);
MARROW_ARGS(issues, ApplyCommandArgs, ARG(issue_id, TXT(issue_id)),
            ARG(command,
                "The YouTrack command to apply, e.g. `State Fixed`, `Assignee me`,\n"
                "`Priority Critical tag regression`, `Estimation 2h`. This is the way to\n"
                "change state, assignee, priority, type, estimation, tags, and links."),
            DRY_SHOWN);
MARROW_ARGS(issues, ClearIssueFieldArgs, ARG(issue_id, TXT(issue_id)),
            ARG(field_name,
                "Name of the single-value custom field to clear, exactly as\n"
                "`list_issue_custom_fields` reports it (e.g. `AI Agent`, `Due Date`)."),
            DRY_SHOWN);
MARROW_ARGS(issues, SetScheduleArgs, ARG(issue_id, TXT(issue_id)),
            ARG(start_date, "Start date as `yyyy-MM-dd`, written to the start-date field."),
            ARG(due_date, "Due date as `yyyy-MM-dd`, written to the due-date field."),
            ARG(estimation_minutes, "Estimation in minutes, written to the `Estimation` period field."),
            ARG(start_date_field, "Date custom field for the start date (default `Start date`)."),
            ARG(due_date_field, "Date custom field for the due date (default `Due date`)."), DRY_SHOWN);
MARROW_ARGS(issues, AddAttachmentArgs, ARG(issue_id, TXT(issue_id)),
            ARG(file_path,
                "Path to a local file to upload (primary input). Mutually exclusive with\n"
                "`content`; provide exactly one. The file's name (and thus extension, from\n"
                "which YouTrack infers the MIME type) is taken from this path."),
            ARG(content,
                "Base64-encoded file bytes to upload. Mutually exclusive with `file_path`;\n"
                "provide exactly one. Requires `filename`."),
            ARG(filename,
                "File name to store the attachment under when uploading via `content`. Its\n"
                "extension drives the MIME type YouTrack infers. Required with `content`;\n"
                "ignored for `file_path` (the path's own file name is used)."),
            DRY_SHOWN);
// The write twin of AttachmentIdArgs; it carries a documentation text of its
// own, which the served schema drops with the title.
template <>
struct tallow::json::Descriptor<marrow::tools::issues::DeleteAttachmentArgs> {
  using T = marrow::tools::issues::DeleteAttachmentArgs;
  // Matches the `"struct " #Name` form that MARROW_ARGS would produce for this record.
  static constexpr std::string_view expecting = "struct DeleteAttachmentArgs";
  static constexpr std::string_view description = "Arguments of `delete_issue_attachment`.";
  // ARG works here because this specialization declares T itself.
  static constexpr auto fields =
      std::tuple{ARG(issue_id, TXT(issue_id)), ARG(attachment_id, TXT(attachment_id)), DRY_SHOWN};
};
// Writes its own issue_id text, naming it the source issue, instead of using TXT(issue_id).
MARROW_ARGS(issues, LinkArgs,
            ARG(issue_id,
                "Source issue ID, either the readable ID (e.g. `PROJ-123`) or the\n"
                "database ID."),
            ARG(link_type,
                "Link type, identified by its inward/outward command verb (e.g.\n"
                "`depends on`, `parent for`, `relates to`) or the link-type display name.\n"
                "Use `list_link_types` to discover the available verbs."),
            ARG(target_issue_id, "Target issue ID the link points to."), DRY_SHOWN);

MARROW_ARGS(comments, ListCommentsArgs, ARG(issue_id, TXT(issue_id)), DRY_HIDDEN);
MARROW_ARGS(comments, AddCommentArgs, ARG(issue_id, TXT(issue_id)), ARG(text, "Comment text (Markdown)."), DRY_SHOWN);

MARROW_ARGS(users, NoArgs, DRY_HIDDEN);
MARROW_ARGS(users, GetUserArgs, ARG(login, "User login to look up."), DRY_HIDDEN);
MARROW_ARGS(users, ListUsersArgs, ARG(query, "Query string to filter users (matches login, full name, or email)."),
            ARG(top, "Maximum number of users to return (default 100)."), DRY_HIDDEN);

MARROW_ARGS(server, ServerVersionArgs, DRY_HIDDEN);

MARROW_ARGS(projects, NoArgs, DRY_HIDDEN);
MARROW_ARGS(projects, ProjectRefArgs, ARG(short_name, TXT(short_name)), DRY_HIDDEN);
// The membership records expose dry_run through a plain ARG with an empty description, neither
// DRY_SHOWN nor DRY_HIDDEN; ProjectRoleArgs below does the same.
MARROW_ARGS(projects, TeamMemberArgs, ARG(short_name, TXT(short_name)), ARG(user, TXT(member_user)),
            ARG(group, TXT(member_group)), ARG(dry_run, {}));
MARROW_ARGS(projects, ProjectTeamArgs, ARG(short_name, TXT(short_name)),
            ARG(all,
                "Also return the non-member holders of a project-scoped role (\"Other\n"
                "People with Access\"), matching the CLI's `--all`."),
            DRY_HIDDEN);
MARROW_ARGS(projects, ProjectRoleArgs, ARG(short_name, TXT(short_name)),
            ARG(role, "Role name as the instance defines it (e.g. `Developer`)."), ARG(user, TXT(member_user)),
            ARG(group, TXT(member_group)), ARG(dry_run, {}));

MARROW_ARGS(articles, ListArticlesArgs,
            ARG(project_short_name, "Optional project short name to filter by (e.g. `PROJ`)."),
            ARG(query, "Optional YouTrack search query to filter articles."),
            ARG(top, "Maximum number of articles to return."), DRY_HIDDEN);
MARROW_ARGS(articles, ArticleIdArgs, ARG(id, TXT(article_id)), DRY_HIDDEN);
MARROW_ARGS(articles, DeleteArticleArgs, ARG(id, TXT(article_id)), DRY_SHOWN);
MARROW_ARGS(articles, CreateArticleArgs,
            ARG(project_short_name, "Project short name the article belongs to (e.g. `PROJ`)."),
            ARG(summary, "Article summary (title)."), ARG(content, "Article content (Markdown)."),
            ARG(parent_id, "Optional parent article ID to nest this article under."), DRY_SHOWN);
MARROW_ARGS(articles, UpdateArticleArgs, ARG(id, "Article ID, either the readable ID or the database ID."),
            ARG(summary, "New summary (title)."), ARG(content, "New content (Markdown)."), DRY_SHOWN);

MARROW_ARGS(agile, NoArgs, DRY_HIDDEN);
MARROW_ARGS(agile, ListSprintsArgs, ARG(board_name, "Name of the agile board whose sprints to list."), DRY_HIDDEN);
MARROW_ARGS(agile, SetSprintArgs, ARG(issue_id, TXT(issue_id)),
            ARG(board_name, "Name of the agile board the sprint belongs to."),
            ARG(sprint_name, "Name of the sprint to assign the issue to."), DRY_SHOWN);

MARROW_ARGS(work_items, ListWorkItemsArgs, ARG(issue_id, TXT(issue_id)), DRY_HIDDEN);
MARROW_ARGS(work_items, AddWorkItemArgs, ARG(issue_id, TXT(issue_id)),
            ARG(minutes, "Duration of the work in minutes (must be positive)."),
            ARG(description, "Description of the work performed (required by YouTrack)."), DRY_SHOWN);
MARROW_ARGS(work_items, DeleteWorkItemArgs, ARG(issue_id, TXT(issue_id)), ARG(work_item_id, "The work item's ID."),
            DRY_SHOWN);

#undef DRY_HIDDEN
#undef DRY_SHOWN
#undef TXT
#undef ARG
#undef MARROW_ARGS
