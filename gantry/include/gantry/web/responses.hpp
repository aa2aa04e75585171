// How every page and redirect of the browser pages leaves the service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/web/templates.hpp"
#include "platform/http/message.hpp"

namespace gantry::web {

// The page of `render` with its status; a failure to render is logged and
// answered 500 "Internal Server Error" in plain text. Every HTML answer also
// forbids being framed.
platform::http::Response html_page(std::uint16_t status, const std::function<std::string()>& render);

template <class Template>
platform::http::Response render(std::uint16_t status, const Template& t) {
  return html_page(status, [&] { return page(t); });
}

platform::http::Response error_page(std::uint16_t status, std::string message);

// 302 Found to location, storing the session token when one is given.
platform::http::Response redirect_with_cookie(std::string location, const std::optional<std::string>& token = {});
// 302 Found to location, deleting the session cookie.
platform::http::Response redirect_clearing_cookie(std::string location);

// Logs the context at ERROR with the error's text and answers the error page
// 500 "Internal Server Error"; the cause never reaches the browser.
platform::http::Response internal_error(std::string_view context, std::string_view error);

}  // namespace gantry::web
