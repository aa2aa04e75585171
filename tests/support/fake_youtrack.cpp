/*
 * Implements the fake server's scripted routes on top of the routing and listener parts. Each on*
 * method wraps its answer in a handler and adds it to the routes; the listener calls that handler
 * for each request and logs the request. List routes slice their items by the request's $top and
 * $skip, parsed by the query helpers here. The routes are shared by the listener and the test
 * thread, and the request log is read back through requests() and sent().
 */
#include "fake_youtrack.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "fake_youtrack_parts.hpp"

namespace vorn::testing {

Response Response::json(const Json& value, int status) {
  return Response{status, value.dump(), "application/json", {}};
}

Response Response::text(std::string body, std::string content_type, int status) {
  return Response{status, std::move(body), std::move(content_type), {}};
}

Response Response::error(int status, std::string error, std::string description) {
  Json body{{"error", std::move(error)}, {"error_description", std::move(description)}};
  return json(body, status);
}

namespace {

// Used for header lookup; tolower is passed unsigned char values so that bytes above 127 are valid
// arguments.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' needs two more characters to decode. Otherwise, or when those two are not hex, it is
    // copied as is; "%4" at the end stays "%4" and '+' stays '+'.
    if (in[i] == '%' && i + 2 < in.size()) {
      int value = 0;
      auto [p, ec] = std::from_chars(in.data() + i + 1, in.data() + i + 3, value, 16);
      if (ec == std::errc() && p == in.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

std::optional<long> query_number(const RecordedRequest& request, std::string_view name) {
  auto raw = request.query_param(name);
  if (!raw) return std::nullopt;
  long value = 0;
  // The whole value must be decimal digits and not negative; "10x", "-1" and an empty value all
  // give nullopt, which callers treat as absent.
  auto [p, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
  if (ec != std::errc() || p != raw->data() + raw->size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto item = rest.substr(0, amp);
    auto eq = item.find('=');
    auto key = percent_decode(item.substr(0, eq));
    // A key with no '=' yields an empty value. Keys and values are decoded before the key is
    // compared.
    if (key == name) return eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Trace: with 100 items, $top=100&$skip=100 gives an empty page; $top=0 also gives an empty page;
// with no $top, everything from $skip onward is returned.
std::vector<Json> page_of(const std::vector<Json>& items, const RecordedRequest& request) {
  auto skip = static_cast<std::size_t>(query_number(request, "$skip").value_or(0));
  auto top = query_number(request, "$top");
  std::vector<Json> out;
  for (std::size_t i = skip; i < items.size(); ++i) {
    if (top && out.size() >= static_cast<std::size_t>(*top)) break;
    out.push_back(items[i]);
  }
  return out;
}

// Routes first: the listener answers from them until it is destroyed.
struct FakeYouTrack::Impl {
  detail::Routes routes;
  detail::Listener listener;

  explicit Impl(std::uint16_t port) : listener(port, routes) {}
};

FakeYouTrack::FakeYouTrack() : FakeYouTrack(0) {}

FakeYouTrack::FakeYouTrack(std::uint16_t port) : impl_(std::make_unique<Impl>(port)) {}

FakeYouTrack::~FakeYouTrack() = default;

std::uint16_t FakeYouTrack::port() const { return impl_->listener.port(); }

std::string FakeYouTrack::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeYouTrack::on(std::string method, std::string pattern, Response response) {
  // The response is captured by value, so each request gets its own copy.
  impl_->routes.add(std::move(method), std::move(pattern),
                    [response = std::move(response)](const RecordedRequest&) { return response; });
}

void FakeYouTrack::on_json(std::string method, std::string pattern, const Json& body, int status) {
  on(std::move(method), std::move(pattern), Response::json(body, status));
}

void FakeYouTrack::on_sequence(std::string method, std::string pattern, std::vector<Response> responses) {
  // An empty list is refused because size() - 1 below would wrap around.
  if (responses.empty()) throw std::invalid_argument("on_sequence needs at least one response");
  // The counter sits behind shared_ptr and a mutex because the handler can be copied and called
  // from listener threads. Trace with 2 answers: the calls use index 0, then 1, then 1 again.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  impl_->routes.add(std::move(method), std::move(pattern),
                    [state, responses = std::move(responses)](const RecordedRequest&) {
                      std::lock_guard lock(state->first);
                      auto index = std::min(state->second++, responses.size() - 1);
                      return responses[index];
                    });
}

void FakeYouTrack::on_list(std::string method, std::string pattern, std::vector<Json> items) {
  impl_->routes.add(std::move(method), std::move(pattern), [items = std::move(items)](const RecordedRequest& request) {
    // Each request is paged afresh from the captured items, so repeated requests see the same
    // data.
    Json page = Json::array();
    for (auto& item : page_of(items, request)) page.push_back(std::move(item));
    return Response::json(page);
  });
}

void FakeYouTrack::on_handler(std::string method, std::string pattern, Handler handler) {
  impl_->routes.add(std::move(method), std::move(pattern), std::move(handler));
}

void FakeYouTrack::require_token(std::string token) { impl_->routes.require_token(std::move(token)); }

std::vector<RecordedRequest> FakeYouTrack::requests() const { return impl_->routes.requests(); }

std::vector<RecordedRequest> FakeYouTrack::requests_to(std::string_view method, std::string_view path) const {
  return impl_->routes.requests_to(method, path);
}

void FakeYouTrack::clear_requests() { impl_->routes.clear_requests(); }

// Lines in the form "GET /api/users?fields=...", in log order.
std::vector<std::string> sent(const FakeYouTrack& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

}  // namespace vorn::testing
