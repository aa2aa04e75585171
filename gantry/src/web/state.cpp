/*
 * Keeps the public base URL without trailing slashes and joins paths onto it with exactly one
 * slash.
 */
#include "gantry/web/state.hpp"

namespace gantry::web {

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

HttpConfig HttpConfig::make(std::string bind_addr, std::string database_url, std::string public_base_url,
                            std::optional<std::string> admin_email) {
  public_base_url.resize(without_trailing_slashes(public_base_url).size());
  return HttpConfig{std::move(bind_addr), std::move(database_url), std::move(public_base_url), std::move(admin_email)};
}

std::string HttpConfig::public_url(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out(without_trailing_slashes(public_base_url));
  out += '/';
  out += path;
  return out;
}

}  // namespace gantry::web
