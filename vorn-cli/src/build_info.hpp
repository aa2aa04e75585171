// Values fixed when the executable is built.
#pragma once

#include <string_view>

namespace vorn::build {

extern const std::string_view version;     // package version, "0.13.0"
extern const std::string_view commit;      // 12 hex digits
extern const std::string_view build_time;  // UTC, "2026-08-01T23:27:32Z"
extern const std::string_view banner;      // "0.13.0 (9cc1dd7146ef, built 2026-08-01T23:27:32Z)"
extern const std::string_view train;       // "release" or any other text for the latest train
extern const std::string_view update_url;  // package base URL, may be empty
extern const std::string_view asset_name;  // the executable's file name in the registry

}  // namespace vorn::build
