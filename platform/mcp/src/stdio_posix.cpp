/*
 * POSIX forms of the transport's system calls. The reader polls its descriptor together with a
 * private wake pipe, so another thread can break a blocking read. Pipe signals are blocked per
 * thread, and whole writes retry after interruptions or full buffers.
 */
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "stdio_io.hpp"

namespace platform::mcp::io {

InterruptibleReader::InterruptibleReader(int fd) : fd_(fd) {
  // When the pipe cannot be made, both ends stay -1: reads then poll only the descriptor, and
  // interrupt does nothing.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

InterruptibleReader::~InterruptibleReader() {
  for (int end : wake_)
    if (end >= 0) ::close(end);
}

ssize_t InterruptibleReader::read(char* buffer, std::size_t size) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    // The wake byte is never drained, so once interrupted, every later read returns -1 at once.
    if (fds[1].revents != 0) return -1;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n < 0 ? 0 : n;
  }
}

void InterruptibleReader::interrupt() {
  if (wake_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
  }
}

void ignore_broken_pipe_on_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor is waited on until it can take more.
      if (errno == EAGAIN) {
        pollfd out{fd, POLLOUT, 0};
        ::poll(&out, 1, -1);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace platform::mcp::io
