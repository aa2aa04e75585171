// Device cookies: a browser that has signed in to an account keeps a signed
// `gantry_device` cookie naming the account and its device generation. It
// never signs anyone in; it only lets a sign-in from that browser be counted
// apart from the failures of everyone else, so that strangers' guesses
// cannot hold the owner out. It outlives sign-out; a password change, a ban
// or a deletion voids it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/records.hpp"
#include "gantry/web/session.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/message.hpp"

namespace gantry::web {

inline constexpr std::string_view kDeviceCookie = "gantry_device";
inline constexpr std::int64_t kDeviceLifetime = 90 * 24 * 3600;

struct DeviceCookie {
  std::int64_t account_id = 0;
  std::int64_t generation = 0;
  std::int64_t expires_at = 0;  // unix seconds
  std::string id;               // random: names the browser
};

// "<account>.<generation>.<expires>.<id>.<tag>", the tag made with the
// session key under a purpose of its own, so that it is never a session
// cookie nor any other tag.
std::string seal_device(const SessionSigner& signer, std::int64_t account_id, std::int64_t generation,
                        std::int64_t now);
// The cookie when its tag verifies and it has not expired at now.
std::optional<DeviceCookie> open_device(const SessionSigner& signer, std::string_view token, std::int64_t now);

// True when the request carries a device cookie for this account at its
// current generation.
bool presents_device(const AppState& state, const platform::http::Headers& headers, const db::Account& account);

// The response with a new device cookie for the account added beside its
// other cookies. Path /login, HttpOnly, SameSite=Strict, Secure when the
// public URL is https.
platform::http::Response give_device(const AppState& state, std::int64_t account_id, std::int64_t generation,
                                     platform::http::Response response);

}  // namespace gantry::web
