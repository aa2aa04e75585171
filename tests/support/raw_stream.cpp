/*
 * Opens a TCP connection to the loopback address, optionally with a small receive buffer and a
 * chosen source address, and writes the request as given. Every reader goes through read_some,
 * which waits once, up to a deadline, and appends a single recv to received_. ended_ latches once
 * the peer closes or a read fails, after which each read returns false straight away.
 */
#include "raw_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vorn::testing {

RawStream::RawStream(std::uint16_t port, std::string_view request, int receive_buffer, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ >= 0 && receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (fd_ >= 0 && from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // Only the address is set; port 0 leaves the source port to the kernel.
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
      throw std::runtime_error(std::string("binding to ") + from);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connecting to 127.0.0.1:" + std::to_string(port));
  if (!send(request)) throw std::runtime_error("writing the request");
}

RawStream::~RawStream() { close(); }

bool RawStream::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawStream::read_some(std::chrono::steady_clock::time_point deadline, std::size_t at_most) {
  if (ended_ || fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout or a poll error returns false without setting ended_, so the caller may try again.
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[8192];
  // At most 8192 bytes a read, the size of the buffer, even when at_most is larger.
  const auto n = ::recv(fd_, buffer, std::min(sizeof buffer, at_most), 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  received_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool RawStream::read_until(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Only what came since the last look is searched, so a big answer is not
  // scanned again for every piece of it.
  std::size_t from = 0;
  while (received_.find(text, from) == std::string::npos) {
    // The last text.size() bytes are searched again, so a match split across two reads is still
    // found: a 2-byte text after 100 received bytes is looked for from position 98 on.
    from = received_.size() > text.size() ? received_.size() - text.size() : 0;
    // The bytes of the last successful read are checked once more before giving up.
    if (!read_some(deadline)) return received_.find(text, from) != std::string::npos;
  }
  return true;
}

bool RawStream::read_at_most(std::size_t bytes, std::chrono::milliseconds limit) {
  return read_some(std::chrono::steady_clock::now() + limit, bytes);
}

bool RawStream::read_to_end(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_some(deadline)) {
  }
  // True only when the peer closed; running out of time returns false.
  return ended_;
}

}  // namespace vorn::testing
