// What one unit of work (a tool call of the web service) builds in memory
// from the answers it receives, charged to a meter while the work runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// Where charges go: a bound shared by many units of work.
class MemoryMeter {
 public:
  virtual ~MemoryMeter() = default;
  // Takes n bytes, or the refusal of the bound they would pass (nothing
  // taken then).
  virtual std::optional<std::string_view> take(std::size_t n) = 0;
  virtual void give(std::size_t n) = 0;
};

// While one lives, what this thread charges goes to its meter, taken in steps
// so that the shared bound is touched seldom; everything is given back when
// it ends (what the work built is freed with it). With none, charges are free.
class WorkingMemory {
 public:
  explicit WorkingMemory(MemoryMeter& meter);
  ~WorkingMemory();
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;

  // This thread's innermost one, or null.
  static WorkingMemory* current();
  // Charges this thread's one, if any: false once its meter refused.
  static bool take_here(std::size_t n);

  bool take(std::size_t n) {
    if (n <= left_) {
      left_ -= n;
      return true;
    }
    return take_more(n);
  }
  // What was charged and is freed again is kept for the next charges.
  void give(std::size_t n) { left_ += n; }
  // The refusal that stopped the work, if a charge was refused.
  std::optional<std::string_view> refusal() const { return refusal_; }

 private:
  bool take_more(std::size_t n);

  MemoryMeter& meter_;
  std::size_t taken_ = 0;  // from the meter
  std::size_t left_ = 0;   // of that, not yet charged
  std::optional<std::string_view> refusal_;
  WorkingMemory* outer_;
};

}  // namespace platform
