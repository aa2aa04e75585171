// Passwords are kept only as Argon2id PHC strings (m=19456 KiB, t=2, p=1,
// 16-byte salt, 32-byte output). Each hash or check costs about 19 MiB and
// should run off the io threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gantry::password {

// Fewest characters (Unicode scalar values, not bytes) of a new password.
inline constexpr std::size_t MIN_PASSWORD_LENGTH = 12;

// Whether a new password meets MIN_PASSWORD_LENGTH; taken as typed, untrimmed.
bool long_enough(std::string_view password);

// A fresh salt every call; throws "hashing password failed: ..." when the
// hasher fails.
std::string hash_password(std::string_view password);

// True only on a match. A stored text that is no PHC string logs an ERROR
// event and gives false; a hash made with other Argon2 parameters verifies
// with its own.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace gantry::password
