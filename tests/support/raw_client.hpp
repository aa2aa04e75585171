// A plain HTTP/1.1 client for testing the fake YouTrack itself: one
// connection, the target sent byte for byte, the reply read whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::testing {

struct RawReply {
  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers = {};
  bool keep_alive = true;

  // The first value of a header (names compared without case), or "".
  std::string header(std::string_view name) const;
};

class RawClient {
 public:
  // Connects to 127.0.0.1 from `from`, another loopback address standing
  // for another client.
  explicit RawClient(std::uint16_t port, const std::string& from = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // A body is sent (with its length) when it is not empty or the method is POST.
  RawReply send(std::string_view method, const std::string& target, const std::string& body = {},
                std::vector<std::pair<std::string, std::string>> headers = {});
  RawReply get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorn::testing
