/*
 * Implements `config`. from_matches maps the chosen subcommand onto a variant, and run loads the
 * active configuration and its source once, then visits the variant to set and save a value, dump
 * the YAML, or print the fields with the token masked.
 */
#include "commands/config/config.hpp"

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"

namespace vorn::commands::config {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

void add_subcommands(Command& c) {
  c.subcommand(with(Command("set", "Set a config value (key: url, token, sprint, board)"),
                    {Arg::positional("key", "KEY", "").make_required(),
                     Arg::positional("value", "VALUE", "").make_required()}));
  c.subcommand(Command("view", "Print raw config (token visible)"));
  c.subcommand(Command("show", "Print config with the token masked"));
}

std::expected<ConfigCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> ConfigCommands {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "set") return ConfigSetArgs{required(s, "key"), required(s, "value")};
    if (n == "view") return ConfigView{};
    if (n == "show") return ConfigShow{};
    unknown(n);
  });
}

namespace {

// Byte offsets where each UTF-8 character starts.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i += platform::text::decode_utf8(text, i).length) starts.push_back(i);
  return starts;
}

}  // namespace

std::string mask_token(std::string_view token) {
  if (token.empty()) return {};
  auto starts = char_starts(token);
  // Counts characters, not bytes: "abcdefghi" (nine characters) gives "abcd...fghi", while eight
  // or fewer give only "...".
  if (starts.size() <= 8) return "...";
  // starts[4] is the byte where the fifth character begins, so head is exactly four characters;
  // the tail likewise begins at the fourth-last start.
  auto head = token.substr(0, starts[4]);
  auto tail = token.substr(starts[starts.size() - 4]);
  return fmt::format("{}...{}", head, tail);
}

namespace show {
void run(const spindle::Config& config) {
  fmt::print("YouTrack URL: {}\n", config.url);
  fmt::print("API Token: {}\n", mask_token(config.token.expose()));
  fmt::print("Default Board: {}\n", config.board_name);
  fmt::print("Default Sprint: {}\n", config.default_sprint);
}
}  // namespace show

namespace view {
void run(const spindle::Config& config) {
  auto text = platform::with_context("serialize config", [&] { return config.to_yaml(); });
  fmt::print("{}", text);
}
}  // namespace view

namespace set {
void run(const ConfigSetArgs& args, spindle::Config& config, const spindle::ConfigSource& source) {
  // The value is changed in memory first and then saved to the same source it was loaded from, so
  // `set` edits the file load_active picked.
  config.set_value(args.key, args.value);
  config.save_to(source);
  fmt::print("Set {} in {}\n", args.key, source.label());
}
}  // namespace set

void run(const ConfigCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  auto [cfg, source] = spindle::Config::load_active(config, instance);
  std::visit(overloaded{
                 [&](const ConfigSetArgs& args) { set::run(args, cfg, source); },
                 [&](const ConfigView&) { view::run(cfg); },
                 [&](const ConfigShow&) { show::run(cfg); },
             },
             command);
}

}  // namespace vorn::commands::config
