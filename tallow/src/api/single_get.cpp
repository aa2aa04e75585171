#include "tallow/api/single_get.hpp"

#include "tallow/client.hpp"

namespace tallow::api {

SingleResponse get_once(const std::string& url, const platform::Secret& token, std::string_view accept) {
  // The URL is its own base, so the token goes to it and to nothing else.
  Client client(url, token, ClientOptions{.timeout = std::nullopt});
  Answer answer = client.get_once(url, accept);
  return SingleResponse{answer.status, std::move(answer.body)};
}

}  // namespace tallow::api
