// The grammar of `vorn article` and the reading of its parse result.
#include "commands/article/article.hpp"
#include "commands/grammar.hpp"

namespace vorn::commands::article {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

// Shared by inspect, pull and delete, so all three read the id under the same id "article_id"; the
// help text is left empty.
Arg article_id() { return Arg::positional("article_id", "ARTICLE_ID", "").make_required(); }
// Required positional path used by push and create; only the help text differs between them, so it
// is the one parameter.
Arg file(const char* help) {
  return Arg::positional("file", "FILE", help).of_type(pc::ValueType::path).make_required();
}
// Forwards all four strings to Arg::option unchanged; callers chain short_flag or of_type onto the
// returned Arg.
Arg option(const char* id, const char* long_name, const char* value_name, const char* help) {
  return Arg::option(id, long_name, value_name, help);
}

// Turns an optional text value into a path; an absent option stays nullopt, so pull can fall back
// to its own default output name.
std::optional<std::filesystem::path> path(const pc::Matches& m, const char* id) {
  if (auto v = text(m, id)) return std::filesystem::path(std::move(*v));
  return std::nullopt;
}

}  // namespace

// Registers six subcommands. Each id given here, such as "ignore_stale" or "article_id", is the
// key from_matches reads back, so renaming it on one side only breaks the lookup; the long names,
// such as "ignore-stale", are what users type.
void add_subcommands(Command& c) {
  c.subcommand(with(Command("list", "List Knowledge Base articles"),
                    {
                        option("project", "project", "PROJECT", "Restrict to one project (short name, e.g. \"ABC\")"),
                        option("query", "query", "QUERY", "Free-text query, joined with --project when both are given")
                            .short_flag('q'),
                        u32_option("top", "top", "TOP", "Return at most this many articles"),
                        json_flag("Emit JSON instead of a table"),
                    }));
  c.subcommand(with(Command("inspect", "Inspect a single article (metadata + content preview)"),
                    {
                        article_id(),
                        Arg::flag("full", "full", "Print the full content body (default: first 20 lines)"),
                        json_flag("Emit JSON instead of a formatted summary"),
                    }));
  c.subcommand(with(Command("pull", "Download one article to a local Markdown file with YAML frontmatter"),
                    {
                        article_id(),
                        option("out", "out", "OUT", "Output path. Default: ./<id>.md in the current directory")
                            .of_type(pc::ValueType::path),
                        Arg::flag("overwrite", "overwrite", "Overwrite the output file if it already exists"),
                    }));
  // The id uses an underscore while the long flag uses a hyphen; from_matches reads the underscore
  // form.
  c.subcommand(with(
      Command("push", "Push edits from a local Markdown file back to YouTrack"),
      {
          file("Markdown file produced by `vorn article pull` (or `create`)"),
          Arg::flag("ignore_stale", "ignore-stale",
                    "Push even when the remote `updated` is newer than the local snapshot (default: refuse, to avoid "
                    "clobbering a concurrent edit). The flag is `--ignore-stale` rather than `--force` to match the "
                    "no-force-flag rule"),
          json_flag("Emit JSON instead of a status line"),
      }));
  c.subcommand(with(
      Command("create", "Create a new article from a local Markdown file"),
      {
          file("Local Markdown file. Frontmatter is optional; if `project:` is set in frontmatter and `--project` is "
               "omitted, the frontmatter wins"),
          option("project", "project", "PROJECT",
                 "Project short name. Overrides any `project:` in the file's frontmatter"),
          option("parent", "parent", "PARENT",
                 "Parent article id (creates a nested article). Overrides `parent:` in the file's frontmatter if "
                 "both are present"),
          option("summary", "summary", "SUMMARY",
                 "Override the `summary:` frontmatter field (or use the first H1 of the body if no frontmatter "
                 "exists)"),
          json_flag("Emit JSON instead of a status line"),
      }));
  c.subcommand(with(Command("delete", "Delete an article"),
                    {article_id(), Arg::flag("yes", "yes", "Skip the confirmation prompt").short_flag('y')}));
}

// Picks the args struct by subcommand name and fills its fields in declaration order, so
// reordering a struct's members means reordering the values here.
std::expected<ArticleCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> ArticleCommands {
    const pc::Matches& s = sub(m);
    const std::string& name = *m.subcommand_name();
    // Read once before the dispatch; only list, inspect, push and create pass it on.
    const bool json = s.flag("json");
    if (name == "list") return ArticleListArgs{text(s, "project"), text(s, "query"), number(s, "top"), json};
    if (name == "inspect") return ArticleInspectArgs{required(s, "article_id"), s.flag("full"), json};
    if (name == "pull") return ArticlePullArgs{required(s, "article_id"), path(s, "out"), s.flag("overwrite")};
    if (name == "push") return ArticlePushArgs{required(s, "file"), s.flag("ignore_stale"), json};
    // The three overrides stay optional here; nothing in this function weighs them against the
    // file's front matter.
    if (name == "create")
      return ArticleCreateArgs{required(s, "file"), text(s, "project"), text(s, "parent"), text(s, "summary"), json};
    if (name == "delete") return ArticleDeleteArgs{required(s, "article_id"), s.flag("yes")};
    // Reached only when the name matches none of the branches above.
    unknown(name);
  });
}

}  // namespace vorn::commands::article
