// The few operating-system calls of the stdio transport, kept apart so that
// another platform supplies its own.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace platform::mcp::io {

// Blocking reads from a descriptor that another thread can interrupt. Works
// for pipes, terminals, regular files and /dev/null alike.
class InterruptibleReader {
 public:
  explicit InterruptibleReader(int fd);
  ~InterruptibleReader();
  InterruptibleReader(const InterruptibleReader&) = delete;
  InterruptibleReader& operator=(const InterruptibleReader&) = delete;

  // Bytes read; 0 at end of input or on a read error, -1 once interrupted.
  ssize_t read(char* buffer, std::size_t size);
  void interrupt();

 private:
  int fd_;
  int wake_[2] = {-1, -1};
};

// Makes a write to a closed pipe fail with an error on the calling thread
// instead of ending the process.
void ignore_broken_pipe_on_this_thread();

// Writes all of data; false when the output is gone.
bool write_all(int fd, std::string_view data);

}  // namespace platform::mcp::io
