// A raw HTTP connection for answers that do not end (event streams): the
// request is written byte for byte, and the reader waits for a text to
// appear or for the server to close.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::testing {

class RawStream {
 public:
  // Connects to 127.0.0.1 and writes the request as given; a receive
  // buffer of that many bytes when one is given (a reader that takes
  // little, so the server's writes wait on it); from another loopback
  // address when one is given (another client).
  RawStream(std::uint16_t port, std::string_view request, int receive_buffer = 0, const char* from = nullptr);
  ~RawStream();
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;

  // Writes more bytes; false once the server has closed the connection.
  bool send(std::string_view bytes);
  // Reads until `text` has arrived (true) or the connection ends or the
  // time is up (false).
  bool read_until(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the server closes the connection; false when the time is up.
  bool read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // One read of at most `bytes`, waiting up to `limit` for them; false once
  // the connection has ended or nothing came.
  bool read_at_most(std::size_t bytes, std::chrono::milliseconds limit);
  bool ended() const { return ended_; }
  // Everything received so far.
  const std::string& received() const { return received_; }
  void close();

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
  bool read_some(std::chrono::steady_clock::time_point deadline, std::size_t at_most = 8192);
};

}  // namespace vorn::testing
