// The URL parser lives in the platform layer; the client's code names it here.
#pragma once

#include "platform/url.hpp"

namespace tallow {
using Url = platform::Url;
}  // namespace tallow
