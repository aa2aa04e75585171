// libsodium must be initialised once before its random source and ciphers
// are used; every entry point of the library that needs it calls this.
#pragma once

#include <sodium.h>

#include <stdexcept>

namespace gantry::detail {

inline void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace gantry::detail
