#include "tallow/api/single_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "tallow/errors.hpp"

namespace tallow::api {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

SingleResponse get_once(const std::string& url, std::string_view token, std::string_view accept) {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!initialised) throw SourceError("the HTTP library could not be initialised");
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw SourceError("the HTTP library could not create a request");

  std::string authorization = "Authorization: Bearer " + std::string(token);
  std::string accept_line = "Accept: " + std::string(accept);
  curl_slist* raw = curl_slist_append(nullptr, authorization.c_str());
  std::fill(authorization.begin(), authorization.end(), '\0');
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  if (raw) raw = curl_slist_append(raw, accept_line.c_str());
  if (!raw) throw SourceError("the HTTP library could not build the request headers");

  SingleResponse out;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The token must not follow a redirect or leave for another scheme.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) throw SourceError(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  out.status = static_cast<std::uint16_t>(status);
  return out;
}

}  // namespace tallow::api
