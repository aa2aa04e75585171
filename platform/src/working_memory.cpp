#include "platform/working_memory.hpp"

#include <algorithm>

namespace platform {

namespace {
// Taken from the meter at a time: one step per quarter MiB of charges.
constexpr std::size_t kStep = 256 << 10;
thread_local WorkingMemory* t_current = nullptr;
}  // namespace

WorkingMemory::WorkingMemory(MemoryMeter& meter) : meter_(meter), outer_(t_current) { t_current = this; }

WorkingMemory::~WorkingMemory() {
  t_current = outer_;
  if (taken_ != 0) meter_.give(taken_);
}

WorkingMemory* WorkingMemory::current() { return t_current; }

bool WorkingMemory::take_here(std::size_t n) { return t_current == nullptr || t_current->take(n); }

bool WorkingMemory::take_more(std::size_t n) {
  if (refusal_) return false;
  const std::size_t need = n - left_;
  // Near the bound a whole step may not fit where the charge itself would.
  for (const std::size_t want : {std::max(kStep, need), need}) {
    auto refused = meter_.take(want);
    if (!refused) {
      taken_ += want;
      left_ = left_ + want - n;
      return true;
    }
    if (want == need) {
      refusal_ = refused;
      return false;
    }
  }
  return false;
}

}  // namespace platform
