/*
 * Counts nested OutsideWait scopes per thread, so that thread's observer hears wait_begins and
 * wait_ends only at the outermost scope.
 */
#include "platform/wait.hpp"

namespace platform {

namespace {
thread_local WaitObserver* observer = nullptr;
thread_local int depth = 0;
}  // namespace

void observe_waits(WaitObserver* o) noexcept { observer = o; }

OutsideWait::OutsideWait() noexcept {
  if (depth++ == 0 && observer) observer->wait_begins();
}

OutsideWait::~OutsideWait() {
  if (--depth == 0 && observer) observer->wait_ends();
}

}  // namespace platform
