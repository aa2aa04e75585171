// What the families' argument records share: texts of common fields, the
// records taken by tools of several units, and the descriptor shorthands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "args.hpp"

namespace marrow::tools {

namespace text {
inline constexpr std::string_view issue_id = "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.";
inline constexpr std::string_view dry_run =
    "Preview only: when true the write is skipped and the call returns what\nit would have sent.";
inline constexpr std::string_view attachment_id = "The attachment's `id`, as returned by `list_issue_attachments`.";
inline constexpr std::string_view short_name = "Project short name (e.g. `PROJ`).";
inline constexpr std::string_view member_user = "Login of the user to act on. Mutually exclusive with `group`.";
inline constexpr std::string_view member_group = "Name of the user group to act on. Mutually exclusive with `user`.";
inline constexpr std::string_view article_id =
    "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID.";
}  // namespace text

// The record of every tool that takes no arguments.
struct NoArgs {
  std::optional<bool> dry_run;
};

namespace issues {

// Taken by the issue, attachment and link units.
struct IssueIdArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

}  // namespace issues

}  // namespace marrow::tools

// ---- descriptors ----
// Every key is the member's own name; `dry_run` never shows in a summary.

#define MARROW_ARGS(Family, Name, ...)                                   \
  template <>                                                            \
  struct tallow::json::Descriptor<marrow::tools::Family::Name> {         \
    using T = marrow::tools::Family::Name;                               \
    static constexpr std::string_view expecting = "struct " #Name;       \
    static constexpr auto fields = std::tuple{__VA_ARGS__};              \
  }
#define ARG(member, description) marrow::tools::arg<&T::member>(#member, description)
#define TXT(name) marrow::tools::text::name
#define DRY_SHOWN ARG(dry_run, TXT(dry_run)).hidden()
#define DRY_HIDDEN marrow::tools::hidden_arg<&T::dry_run>("dry_run")

template <>
struct tallow::json::Descriptor<marrow::tools::NoArgs> {
  using T = marrow::tools::NoArgs;
  static constexpr std::string_view expecting = "struct NoArgs";
  static constexpr auto fields = std::tuple{DRY_HIDDEN};
};

MARROW_ARGS(issues, IssueIdArgs, ARG(issue_id, TXT(issue_id)).in_path(), DRY_HIDDEN);
