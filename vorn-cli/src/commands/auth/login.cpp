/*
 * Logs in by normalising the base URL, reading a hidden token from the terminal, and checking it
 * against /api/users/me. Only after that check passes does it choose where to save, either an
 * explicit config file or a named instance, and write the URL and token there. The check comes
 * before prepare_target because prepare_target may write the default pointer, so a rejected token
 * leaves the store untouched. On the first login with no default set, the new instance also
 * becomes the default.
 */
#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/auth/auth_commands.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "platform/term/terminal.hpp"
#include "spindle/config.hpp"
#include "spindle/instances.hpp"
#include "spindle/secret.hpp"
#include "tallow/api/single_get.hpp"
#include "tallow/errors.hpp"
#include "tallow/json/record.hpp"

namespace vorn::commands::auth {

namespace {

// The reply of the token check.
struct Me {
  // Required in the reply; decoding fails without it.
  std::string login;
  std::optional<std::string> full_name;
};

}  // namespace

}  // namespace vorn::commands::auth

// Maps the reply's JSON keys: "login" must be present, and "fullName" may be absent.
template <>
struct tallow::json::Descriptor<vorn::commands::auth::Me> {
  using R = vorn::commands::auth::Me;
  static constexpr std::string_view expecting = "struct Me";
  static constexpr auto fields = std::tuple{
      field<&R::login>("login", required, always),
      field<&R::full_name>("fullName", optional, omit_when_absent),
  };
};

namespace vorn::commands::auth::login {

namespace {

using platform::text::trim;

std::string normalize_base_url(std::string_view text) {
  auto url = trim(text);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

Me check_token(const std::string& base_url, const spindle::Secret& token) {
  auto url = fmt::format("{}/api/users/me?fields=login,fullName", base_url);
  auto response = platform::with_context(fmt::format("GET {}", url),
                                         [&] { return tallow::api::get_once(url, token, "application/json"); });
  // A rejected token gets its own message; any other non-2xx status also includes the response
  // body.
  if (response.status == 401 || response.status == 403) {
    throw std::runtime_error(
        fmt::format("token rejected by {} (HTTP {}); not saved", base_url, tallow::status_text(response.status)));
  }
  if (response.status < 200 || response.status > 299) {
    throw std::runtime_error(fmt::format("unexpected response from {} (HTTP {}): {}", base_url,
                                         tallow::status_text(response.status), response.body));
  }
  // A decode failure is rethrown as SourceError under the "parse <url> response" context.
  return platform::with_context(fmt::format("parse {} response", url), [&] {
    auto me = tallow::json::decode<Me>(response.body);
    if (!me) throw tallow::SourceError(me.error().message);
    return std::move(*me);
  });
}

// Where the credentials go and how that place is labelled when reporting.
struct Target {
  spindle::Config config;
  spindle::ConfigSource source;
  std::optional<std::string> made_default;  // the name, when this login set the default
};

// An explicit config path wins: --instance is ignored and the default pointer is not touched.
// Otherwise the name is the trimmed --instance, or one derived from the URL when --instance is
// absent or blank.
Target prepare_target(const std::optional<std::filesystem::path>& explicit_path,
                      const std::optional<std::string>& instance, const std::string& base_url) {
  if (explicit_path) {
    return {spindle::Config::load_or_default(*explicit_path), spindle::ConfigSource::file(*explicit_path), {}};
  }
  auto store = spindle::Instances::on_disk();
  std::string name;
  if (instance && !trim(*instance).empty()) {
    name = std::string(trim(*instance));
  } else {
    name = platform::with_context("could not derive instance name from --base-url; pass --instance <name> explicitly",
                                  [&] { return spindle::derive_instance_from_url(base_url); });
  }
  Target target{spindle::Config::load_or_default(store.instance_path(name)), spindle::ConfigSource::instance(name), {}};
  // Only a store with no default at all gets one; an existing default is never replaced here.
  if (!store.read_default_pointer()) {
    store.write_default_pointer(name);
    target.made_default = name;
  }
  return target;
}

}  // namespace

void run(const AuthLoginArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  auto base_url = normalize_base_url(args.base_url);
  spindle::Secret token;
  {
    // The raw line is trimmed into the Secret and then overwritten with zeros before it goes out
    // of scope.
    auto line = platform::with_context("read token from stdin",
                                       [] { return platform::term::prompt_hidden("API token: "); });
    token.set(trim(line));
    std::fill(line.begin(), line.end(), '\0');
  }
  // A line holding only whitespace is also empty after trimming.
  if (token.empty()) throw std::runtime_error("token is empty");

  auto me = check_token(base_url, token);
  auto target = prepare_target(config, instance, base_url);
  target.config.url = base_url;
  target.config.token = token;
  target.config.save_to(target.source);

  fmt::print("Authenticated as {} on {}\n", display_name(me.login, me.full_name), base_url);
  fmt::print("Saved credentials to {}\n", target.source.label());
  if (target.made_default) fmt::print("Set default instance to '{}'\n", *target.made_default);
}

}  // namespace vorn::commands::auth::login
