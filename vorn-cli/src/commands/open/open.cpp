/*
 * Registers the arguments of `vorn open` and reads them back into an OpenArgs. It then joins the
 * active configuration's base URL and the issue id into a link, which is printed and, with
 * --browser, first handed to a detached browser process. run needs a base URL in the loaded
 * configuration and throws before building any link when it is empty.
 */
#include "commands/open/open.hpp"

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "platform/os/os.hpp"
#include "spindle/config.hpp"
#include "tallow/client.hpp"

namespace vorn::commands::open {

namespace pc = platform::cli;
using pc::Arg;

void add_arguments(pc::Command& c) {
  add_args(c, {Arg::positional("issue_id", "ISSUE_ID", "").make_required(),
               Arg::flag("browser", "browser",
                         "Launch the platform's default browser instead of just printing the URL")});
}

std::expected<OpenArgs, std::string> from_matches(const pc::Matches& m) {
  return building([&] { return OpenArgs{required(m, "issue_id"), m.flag("browser")}; });
}

std::string issue_url(std::string_view base_url, std::string_view issue_id) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // Encoded so that an id with '/', '?' or '#' cannot point the link elsewhere.
  return fmt::format("{}/issue/{}", base_url, tallow::path_segment(issue_id));
}

void spawn_browser(const std::string& url) {
  platform::with_context(fmt::format("spawn start {}", url),
                         [&] { platform::os::spawn_detached(platform::os::browser_command(url)); });
}

void run(const OpenArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  auto [loaded, source] = spindle::Config::load_active(config, instance);
  if (loaded.url.empty()) throw std::runtime_error("url not set; run 'vorn auth login --base-url <url>'");
  std::string url = issue_url(loaded.url, args.issue_id);
  if (args.browser) spawn_browser(url);
  // The URL is printed after the browser launch as well, so scripts still find it on stdout, and
  // the flush sends it out before returning.
  fmt::print("{}\n", url);
  std::fflush(stdout);
}

}  // namespace vorn::commands::open
