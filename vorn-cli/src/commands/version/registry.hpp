// Plain GETs to the release registry: no token and no headers of our own,
// redirects followed hop by hop, time-outs and a size limit, and only https
// (or http to this machine, for a local registry) on every hop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorn::commands::version::registry {

struct Response {
  std::uint16_t status = 0;
  std::string url;  // the last hop's
  std::string body;
};

// A registry that stops answering must not hang a command: small answers
// (the package list, sidecars) get a short total time, a whole build more.
inline constexpr std::chrono::milliseconds kSmallAnswer = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kBuildDownload = std::chrono::minutes(10);

// Throws "GET {url}" over "error sending request for url ({url})" over the
// HTTP library's message, or over the refusal of a hop that may not be
// fetched. Any status is returned; no answer may exceed 256 MiB.
Response get(const std::string& url, std::chrono::milliseconds total = kSmallAnswer);

// Throws "HTTP status client error (404 Not Found) for url ({url})" (or
// "server error") for a status of 400 and above.
void require_success(const Response& response);

// Whether the URL may be fetched: https, or http to a loopback host.
bool allowed(const std::string& url);
// Throws "refusing to fetch {url}: ..." unless it is allowed.
void require_allowed(const std::string& url);

}  // namespace vorn::commands::version::registry
