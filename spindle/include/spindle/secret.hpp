// The configuration's token type: the platform's wiped text.
#pragma once

#include "platform/secret.hpp"

namespace spindle {

using Secret = platform::Secret;

}  // namespace spindle
