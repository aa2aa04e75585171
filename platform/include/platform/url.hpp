// A URL read the way a browser reads it (the WHATWG URL Standard's parts that
// base URLs need): the one parser behind the configured base URL, the MCP
// launch's check, instance names and the client's origins.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Url {
 public:
  enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

  // Leading and trailing controls and spaces are ignored, tabs and line
  // breaks removed. The error is the parser's message ("empty host", ...).
  static std::expected<Url, std::string> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  HostKind host_kind() const { return host_kind_; }
  // As the parser writes it: an ASCII lower-case domain, a dotted IPv4
  // address, an IPv6 address in brackets; empty for HostKind::None.
  const std::string& host() const { return host_; }
  // "user:password@" as written, with its "@"; empty when the URL has none.
  const std::string& userinfo() const { return userinfo_; }
  // Absent when none is given or it is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // Up to the query, as written ("/" for an http URL without a path).
  const std::string& path() const { return path_; }
  // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" otherwise.
  std::string origin() const;
  // After "?" and "#", with the characters the standard escapes there as %XX.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  void set_query(std::optional<std::string> query) { query_ = std::move(query); }
  // The URL as the standard writes it back.
  std::string serialize() const;

 private:
  std::string scheme_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::string userinfo_;  // with its "@", as written
  bool authority_ = false;  // written with "//"
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform
