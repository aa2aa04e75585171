// The 45 tools in catalogue order: name, write mode, the module of its
// argument record and body, the record, and the published description.
// Expanded with X(name, mode, family, Args, description).
#pragma once

// Each entry gives the tool name, its write mode, the family naming the module that holds its
// argument record and body, the record type, and the published description. Callers define X and
// expand the list, so this order is the catalogue order. apply_command is the only
// PreviewableMutation. Several tools share one record, such as IssueIdArgs, LinkArgs,
// ProjectRefArgs, TeamMemberArgs, ProjectRoleArgs and NoArgs. Those tools share the record's
// single input schema. Each entry must stay on one line ending in a backslash, because the list is
// a single macro.
#define MARROW_TOOLS(X) \
  X(search_issues, ReadOnly, issues, SearchIssuesArgs, "Search issues with a YouTrack query (e.g. `project: PROJ State: Open #Unresolved`). `top` limits the count, `skip` offsets for paging. Returns id, summary, custom fields, assignee, and sprints.") \
  X(get_issue, ReadOnly, issues, GetIssueArgs, "Get a single issue by its readable ID (e.g. `PROJ-123`) or database ID, including description, custom fields, comments, work items, sprints, and links.") \
  X(create_issue, Mutation, issues, CreateIssueArgs, "Create a new issue. Requires the project short name and a summary; description, issue type, and assignee are optional.") \
  X(update_issue, Mutation, issues, UpdateIssueArgs, "Update an existing issue's summary and/or description.") \
  X(delete_issue, Mutation, issues, DeleteIssueArgs, "Delete an issue by its ID (a readable id like `PROJ-123`, a database id, or a draft id like `3-22`). WARNING: deletion is IRREVERSIBLE; the caller is responsible for confirming intent before calling. Inverse of `create_issue` / `create_draft_issue`.") \
  X(apply_command, PreviewableMutation, issues, ApplyCommandArgs, "Apply a YouTrack command to an issue (e.g. `State Fixed`, `Assignee me`, `tag regression`, `Priority Critical`). General-purpose way to change fields, tags, and links via the command language.") \
  X(clear_issue_field, Mutation, issues, ClearIssueFieldArgs, "Set a single-value custom field on an issue back to no value (the state a freshly filed issue is in, e.g. `AI Agent` rendered as \"No AI Agent\"). Works for enum, user, date, and other single-value fields; use `list_issue_custom_fields` for exact field names. Clearing an already-unset field succeeds as a no-op. YouTrack rejects clearing a field the project marks required, and that error is returned verbatim. Inverse of setting a field via `apply_command`.") \
  X(get_issue_activities, ReadOnly, issues, ActivitiesArgs, "Get the change history (activity stream) of an issue.") \
  X(list_issue_custom_fields, ReadOnly, issues, IssueIdArgs, "List the custom fields and their current values on an issue.") \
  X(list_issue_attachments, ReadOnly, issues, IssueIdArgs, "List the file attachments on an issue.") \
  X(add_issue_attachment, Mutation, issues, AddAttachmentArgs, "Upload a file as an attachment on an issue, e.g. a screenshot or log. Provide exactly one of `file_path` (a local path) or `content` (base64 bytes, with `filename`). YouTrack infers the MIME type from the file name's extension. Returns the created attachment(s) with id, name, url, size, and mimeType.") \
  X(get_issue_attachment, ReadOnly, issues, AttachmentIdArgs, "Download an issue attachment by id (use `list_issue_attachments` to find the id). Returns the attachment's metadata plus its bytes as base64 in `content_base64`.") \
  X(delete_issue_attachment, Mutation, issues, DeleteAttachmentArgs, "Delete an attachment from an issue by id.") \
  X(list_link_types, ReadOnly, issues, NoArgs, "List the issue link types configured on the instance (e.g. Relates, Depends on), including the command-language verbs.") \
  X(get_issue_timeline, ReadOnly, issues, TimelineArgs, "Read a computed Gantt-style timeline for a set of issues, selected by a YouTrack `query` or an explicit `issue_ids` list (provide exactly one). Each entry carries the resolved start/end dates, estimation, assignee, and dependency/parent/child relationships. YouTrack has no Gantt REST resource, so the timeline is computed from issue primitives; the start-date/estimation/due-date/assignee fields and the dependency/aggregation link verbs are overridable.") \
  X(link_issues, Mutation, issues, LinkArgs, "Create a link from one issue to another. Identify `link_type` by its command verb (e.g. `depends on`, `parent for`, `relates to`) or the link-type display name; use `list_link_types` to discover the available verbs. Returns `linkedIssueCounts`, the source issue's per-verb link counts after the change. Inverse: `remove_issue_link`.") \
  X(remove_issue_link, Mutation, issues, LinkArgs, "Remove an existing link from one issue to another, identified by the same `link_type` verb/name used to create it. Returns `linkedIssueCounts`, the source issue's per-verb link counts after removal, so the caller can confirm the count dropped. Both ids may be readable (e.g. `PROJ-123`) or internal. Removing a link that does not exist is an invalid-params error naming the link, distinct from an unresolvable issue id. Inverse of `link_issues`.") \
  X(list_issue_links, ReadOnly, issues, IssueIdArgs, "List an issue's links as focused summaries: link-type name, direction, command verb, and target issue ids.") \
  X(set_issue_schedule, Mutation, issues, SetScheduleArgs, "Set an issue's scheduling fields: `start_date` and/or `due_date` (each `yyyy-MM-dd`) and/or `estimation_minutes`. Provide at least one. The start/due date custom-field names are overridable (default `Start date` / `Due date`).") \
  X(list_comments, ReadOnly, comments, ListCommentsArgs, "List comments on an issue, including author and timestamps.") \
  X(add_comment, Mutation, comments, AddCommentArgs, "Add a comment to an issue.") \
  X(list_work_items, ReadOnly, work_items, ListWorkItemsArgs, "List time-tracking work items logged against an issue.") \
  X(add_work_item, Mutation, work_items, AddWorkItemArgs, "Log a time-tracking work item against an issue. Requires the issue ID, a positive duration in minutes, and a description.") \
  X(delete_work_item, Mutation, work_items, DeleteWorkItemArgs, "Delete a work item from an issue by its ID.") \
  X(list_projects, ReadOnly, projects, NoArgs, "List all projects, including short name, name, description, archived status, and leader.") \
  X(get_project, ReadOnly, projects, ProjectRefArgs, "Get a single project by its short name.") \
  X(list_project_states, ReadOnly, projects, ProjectRefArgs, "List the valid State values for a project's State custom field.") \
  X(list_project_vcs_processors, ReadOnly, projects, ProjectRefArgs, "List the VCS integration processors configured on a project.") \
  X(list_project_team, ReadOnly, projects, ProjectTeamArgs, "List who has access to a project: the team's member users and member groups, the team group itself, and every project-scoped role assignment. Set `all: true` to also return non-member role holders (\"Other People with Access\"). Requires a YouTrack 2026.1 or newer server; older servers return 404.") \
  X(add_project_team_member, Mutation, projects, TeamMemberArgs, "Add a user (by login) or a group (by name) to a project's team. Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404.") \
  X(remove_project_team_member, Mutation, projects, TeamMemberArgs, "Remove a user (by login) or a group (by name) from a project's team. Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404.") \
  X(grant_project_role, Mutation, projects, ProjectRoleArgs, "Grant a project-scoped role to a user (by login) or a group (by name). Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404.") \
  X(revoke_project_role, Mutation, projects, ProjectRoleArgs, "Revoke a project-scoped role from a user (by login) or a group (by name). Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404.") \
  X(get_server_version, ReadOnly, server, ServerVersionArgs, "Get the connected YouTrack server's own version and build number. Reports the server, not the `vorn` client. The project team and role tools require a YouTrack 2026.1 or newer server, so check here first.") \
  X(list_articles, ReadOnly, articles, ListArticlesArgs, "List knowledge base articles, optionally filtered by project short name and/or a search query.") \
  X(get_article, ReadOnly, articles, ArticleIdArgs, "Get a single knowledge base article by ID, including its content.") \
  X(create_article, Mutation, articles, CreateArticleArgs, "Create a new knowledge base article. Requires the project short name and a summary; content and a parent article ID are optional.") \
  X(update_article, Mutation, articles, UpdateArticleArgs, "Update an existing article's summary and/or content.") \
  X(delete_article, Mutation, articles, DeleteArticleArgs, "Delete a knowledge base article by ID.") \
  X(list_boards, ReadOnly, agile, NoArgs, "List agile boards (id and name).") \
  X(list_sprints, ReadOnly, agile, ListSprintsArgs, "List the sprints on an agile board by board name.") \
  X(set_issue_sprint, Mutation, agile, SetSprintArgs, "Assign an issue to a sprint on an agile board (both identified by name).") \
  X(get_current_user, ReadOnly, users, NoArgs, "Get the current authenticated user.") \
  X(list_users, ReadOnly, users, ListUsersArgs, "List users, optionally filtered by a query string matching login, full name, or email.") \
  X(get_user, ReadOnly, users, GetUserArgs, "Get a single user by login.")
