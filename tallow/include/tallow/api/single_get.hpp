// One GET sent exactly once with the HTTP library's defaults: no retry and no
// time-out of its own. For checking a token before anything is saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallow::api {

struct SingleResponse {
  std::uint16_t status = 0;
  std::string body;
};

// Any status is returned; a request that cannot be sent throws SourceError
// with the HTTP library's message. The token travels as a bearer header.
SingleResponse get_once(const std::string& url, std::string_view token, std::string_view accept);

}  // namespace tallow::api
