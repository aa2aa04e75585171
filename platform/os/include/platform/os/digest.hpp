// Digests through the system's OpenSSL, loaded on first use: its assembly
// runs several times faster than a portable implementation on large bodies,
// and commands that never hash do not pay for loading it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform::os {

using Sha256 = std::array<unsigned char, 32>;
using Sha384 = std::array<unsigned char, 48>;
using Sha1 = std::array<unsigned char, 20>;

// Each throws std::runtime_error when the library cannot be loaded.
Sha256 sha256(std::string_view bytes);
Sha384 sha384(std::string_view bytes);
// HMAC-SHA1 (RFC 2104), as TOTP uses it.
Sha1 hmac_sha1(std::string_view key, std::string_view data);

// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace platform::os
