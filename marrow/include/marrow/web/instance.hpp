// The page where a signed-in account connects its own YouTrack instance:
// save (and check at once), test again, remove.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"
#include "platform/secret.hpp"
#include "tallow/model/user.hpp"

namespace marrow::web::instance {

// Why a connection check failed.
enum class InstanceProbe { Rejected, Unreachable, NotYouTrack };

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
