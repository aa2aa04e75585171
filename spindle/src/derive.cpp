// The instance name derived from a base URL: the first label of its host,
// read the way a browser reads the URL.
#include <stdexcept>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "spindle/instances.hpp"
#include "tallow/url.hpp"

namespace spindle {

std::string derive_instance_from_url(std::string_view url) {
  // A URL that cannot be parsed is thrown as its parser error, nested under "parse URL {url}".
  auto parsed = tallow::Url::parse(url);
  if (!parsed) {
    platform::with_context(fmt::format("parse URL {}", url), [&] { throw std::runtime_error(parsed.error()); });
  }
  using Kind = tallow::Url::HostKind;
  if (parsed->host_kind() == Kind::None) throw std::runtime_error(fmt::format("URL has no host: {}", url));
  const std::string& host = parsed->host();
  if (parsed->host_kind() == Kind::Ipv4 || parsed->host_kind() == Kind::Ipv6)
    throw std::runtime_error(fmt::format("cannot derive instance name from IP address {}; pass --instance <name>", host));
  // The host needs a dot after at least one character; "localhost" has no dot and ".example.com"
  // starts with one, so both are rejected.
  auto dot = host.find('.');
  if (dot == std::string::npos || dot == 0)
    throw std::runtime_error(
        fmt::format("cannot derive instance name from single-label host {}; pass --instance <name>", host));
  // The original label is kept for the error message, and only the copy is lowercased: "Work"
  // becomes "work".
  std::string label = host.substr(0, dot);
  std::string name = label;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Labels that have other characters, for example an underscore, fail validation and are reported
  // under the subdomain's own text.
  if (auto valid = validate_instance_name(name); !valid) {
    platform::with_context(fmt::format("subdomain {} is not a valid instance name", label),
                           [&] { throw std::runtime_error(valid.error()); });
  }
  return name;
}

}  // namespace spindle
