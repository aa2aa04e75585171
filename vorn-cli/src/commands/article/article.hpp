// The article command family: its grammar below `vorn article`, its argument
// records and its handler.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace spindle {
struct Config;
}
namespace tallow::model {
struct Article;
}

namespace vorn::commands::article {

struct ArticleListArgs {
  std::optional<std::string> project;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  bool json = false;
};

struct ArticleInspectArgs {
  std::string article_id;
  bool full = false;
  bool json = false;
};

struct ArticlePullArgs {
  std::string article_id;
  std::optional<std::filesystem::path> out;
  bool overwrite = false;
};

struct ArticlePushArgs {
  std::filesystem::path file;
  bool ignore_stale = false;
  bool json = false;
};

struct ArticleCreateArgs {
  std::filesystem::path file;
  std::optional<std::string> project;
  std::optional<std::string> parent;
  std::optional<std::string> summary;
  bool json = false;
};

struct ArticleDeleteArgs {
  std::string article_id;
  bool yes = false;
};

// The chosen subcommand with its arguments, in the order of the help listing.
using ArticleCommands = std::variant<ArticleListArgs, ArticleInspectArgs, ArticlePullArgs, ArticlePushArgs,
                                     ArticleCreateArgs, ArticleDeleteArgs>;

// Adds the family's subcommands to `vorn article`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `article`.
std::expected<ArticleCommands, std::string> from_matches(const platform::cli::Matches& matches);

// Loads the active configuration once and runs the subcommand.
void run(const ArticleCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// The readable id when there is one, else the internal id.
std::string display_id(std::string_view id_readable, std::string_view id);

namespace list {
void run(const ArticleListArgs& args, const spindle::Config& config);
}

namespace pull {
void run(const ArticlePullArgs& args, const spindle::Config& config);
}

namespace push {
void run(const ArticlePushArgs& args, const spindle::Config& config);
}

namespace create {
void run(const ArticleCreateArgs& args, const spindle::Config& config);
}

namespace delete_ {
void run(const ArticleDeleteArgs& args, const spindle::Config& config);
}

namespace inspect {
void run(const ArticleInspectArgs& args, const spindle::Config& config);
// The metadata and the body preview on standard output.
void render(const tallow::model::Article& article, bool full);
// "  LABEL:       value", an empty value shown as "N/A".
void print_field(std::string_view label, std::string_view value);
}  // namespace inspect

}  // namespace vorn::commands::article
