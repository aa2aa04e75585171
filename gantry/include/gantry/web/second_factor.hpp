// The TOTP second factor: enrolment, the second step of sign-in, and the
// recovery codes that stand in for a lost authenticator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gantry/bytes.hpp"
#include "gantry/crypto.hpp"
#include "gantry/records.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"

namespace gantry::web {

// Wrong codes one pending sign-in may try before the password is asked again.
inline constexpr int kMaxSecondFactorFailures = 5;

// GET/POST /totp/enrol, GET/POST /totp/verify, POST /account/recovery-codes.
void add_second_factor_routes(platform::http::Router& router, const SharedState& state);

// A new pending sign-in of the account starts with a clean count of wrong codes.
void reset_second_factor_failures(std::int64_t account_id);

// The sealed secret decrypted; none when absent or when it does not decrypt
// (logged at ERROR).
std::optional<Bytes> decrypt_totp_secret(const crypto::Crypto& crypto, std::int64_t account_id,
                                         const std::optional<Bytes>& sealed);

// Ten codes of 6 random bytes in unpadded URL-safe Base64: 8 characters each.
std::vector<std::string> generate_recovery_codes();
// What the store keeps of each code: a keyed digest under the storage key,
// so that a copy of the database alone cannot be searched for the codes.
std::vector<std::string> recovery_code_digests(const crypto::Crypto& crypto, const std::vector<std::string>& codes);

}  // namespace gantry::web
