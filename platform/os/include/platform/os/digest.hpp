// SHA-256 through the system's OpenSSL, loaded on first use: its assembly
// runs several times faster than a portable implementation on large bodies,
// and commands that never hash do not pay for loading it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform::os {

using Sha256 = std::array<unsigned char, 32>;

// Throws std::runtime_error when the library cannot be loaded.
Sha256 sha256(std::string_view bytes);

// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace platform::os
