// One GET sent exactly once through the client with the HTTP library's
// default time-out: no retry, no redirect followed. For checking a token
// before anything is saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secret.hpp"

namespace tallow::api {

struct SingleResponse {
  std::uint16_t status = 0;
  std::string body;
};

// Any status is returned; a request that cannot be sent throws SourceError
// with the HTTP library's message. The token travels as a bearer header,
// only to the URL's own http(s) origin.
SingleResponse get_once(const std::string& url, const platform::Secret& token, std::string_view accept);

}  // namespace tallow::api
