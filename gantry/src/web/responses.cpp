/*
 * Builds the shared HTTP responses: HTML pages with framing and caching headers, error pages, and
 * 302 redirects that set or clear the session cookie. Template failures and internal errors are
 * logged and turned into 500s.
 */
#include "gantry/web/responses.hpp"

#include <exception>

#include "gantry/web/session.hpp"
#include "platform/log/log.hpp"

namespace gantry::web {

namespace {

namespace http = platform::http;

// A value fit for a header: no control character other than tab.
bool header_safe(std::string_view value) {
  // Rejects CR, LF and the other controls, so a value cannot end its header and start another.
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

http::Response html_page(std::uint16_t status, const std::function<std::string()>& render) {
  std::string body;
  try {
    // A throwing template yields a plain-text 500 without the page headers.
    body = render();
  } catch (const std::exception& error) {
    platform::log::error("gantry::web::templates", "template render failed", {{"error", error.what()}});
    return http::Response::text(500, "Internal Server Error");
  }
  http::Response out = http::Response::html(status, std::move(body));
  // Both headers forbid framing, for browsers that honour either one.
  out.headers.set("X-Frame-Options", "DENY");
  out.headers.set("Content-Security-Policy", "frame-ancestors 'none'");
  // Pages show secrets (TOTP secrets, recovery codes, the account's own
  // data) and must not outlive the visit in any cache.
  out.headers.set("Cache-Control", "no-store");
  return out;
}

http::Response error_page(std::uint16_t status, std::string message) {
  return render(status, ErrorTemplate{status, std::move(message)});
}

http::Response redirect_with_cookie(std::string location, const std::optional<std::string>& token) {
  http::Response out = http::Response::empty(302);
  out.headers.set("Location", std::move(location));
  if (token) {
    std::string cookie = session_set_cookie(*token);
    // An unsafe cookie is dropped, but the redirect still goes out.
    if (header_safe(cookie)) out.headers.set("Set-Cookie", std::move(cookie));
  }
  return out;
}

http::Response redirect_clearing_cookie(std::string location) {
  http::Response out = http::Response::empty(302);
  out.headers.set("Location", std::move(location));
  out.headers.set("Set-Cookie", session_clear_cookie());
  return out;
}

http::Response internal_error(std::string_view context, std::string_view error) {
  // The error text is only logged; the browser sees a generic page.
  platform::log::error("gantry::web::accounts", context, {{"error", error}});
  return error_page(500, "Internal Server Error");
}

}  // namespace gantry::web
