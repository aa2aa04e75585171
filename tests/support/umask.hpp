// Setting the process's umask in a test.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace vorn::testing {

// The process's umask for the length of a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace vorn::testing
