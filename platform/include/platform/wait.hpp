// Waits on something outside the process (a peer on the network, a back-off
// before a retry) are marked where they happen, so that a thread pool running
// the code can lend the waiting thread's place to other work meanwhile.
#pragma once

namespace platform {

class WaitObserver {
 public:
  // Both run on the waiting thread, around the wait.
  virtual void wait_begins() noexcept = 0;
  virtual void wait_ends() noexcept = 0;

 protected:
  ~WaitObserver() = default;
};

// Who hears of the calling thread's waits; null (the default) for nobody.
void observe_waits(WaitObserver* observer) noexcept;

// Marks its lifetime as a wait on the calling thread; nested marks count once.
class OutsideWait {
 public:
  OutsideWait() noexcept;
  ~OutsideWait();
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;
};

}  // namespace platform
