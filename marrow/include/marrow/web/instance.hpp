// The page where a signed-in account connects its own YouTrack instance:
// save (and check at once), test again, remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"
#include "platform/secret.hpp"
#include "tallow/model/user.hpp"

namespace marrow::web::instance {

// Why a connection check failed. The last three: the instance sent more
// than the check reads (kMaxProbeBodyBytes), or a login or full name longer
// than the page shows (kMaxShownNameBytes).
enum class InstanceProbe { Rejected, Unreachable, NotYouTrack, AnswerTooLarge, LoginTooLong, NameTooLong };

inline constexpr std::uint64_t kMaxProbeBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxShownNameBytes = 256;
// What a save takes; longer values are refused with the page's error.
inline constexpr std::size_t kMaxBaseUrlBytes = 2048;
inline constexpr std::size_t kMaxLabelBytes = 200;

// The text the page shows for a failed check of base_url.
std::string message(InstanceProbe probe, std::string_view base_url);

// The login, followed by " (full name)" when the user has one.
std::string resolved_login(const tallow::model::User& user);

// Asks the instance which user the token belongs to: the resolved login, or
// why that failed. Blocks for the client's attempts (each at most 10 s).
std::expected<std::string, InstanceProbe> probe_instance(const std::string& base_url, const platform::Secret& token);

// GET and POST "/instance", POST "/instance/test" and "/instance/remove".
platform::http::Router routes(const gantry::web::SharedState& state);

}  // namespace marrow::web::instance
