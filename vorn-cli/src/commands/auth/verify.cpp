/*
 * Checks that the active configuration's token works by fetching the current user. It then prints
 * the result either as JSON or as a one-line confirmation naming the user, the URL and the config
 * source.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/auth/auth_commands.hpp"
#include "platform/error.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/users.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/user.hpp"

namespace vorn::commands::auth::verify {

void run(const AuthVerifyArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  auto [cfg, source] = spindle::Config::load_active(config, instance);
  auto client = cfg.client();
  // The request runs under this context label for its errors; the user record it returns feeds
  // both output forms.
  auto user = platform::with_context("verify token against /api/users/me",
                                     [&] { return tallow::api::get_user_me(client); });
  if (args.json) {
    // The JSON answer is the result itself, so quiet does not silence it.
    nlohmann::ordered_json out = {{"ok", true}, {"instance", source.label()}, {"user", tallow::json::to_value(user)}};
    fmt::print("{}\n", tallow::json::pretty(out));
    return;
  }
  if (!runtime::is_quiet()) {
    fmt::print("OK: authenticated as {} on {} ({}).\n", display_name(user.login, user.full_name), cfg.url,
               source.label());
  }
}

}  // namespace vorn::commands::auth::verify
