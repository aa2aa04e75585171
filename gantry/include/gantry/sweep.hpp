// The background task that deletes used or expired authorization codes and
// expired tokens: a first pass at once, then one every period. A failed pass
// is logged as a warning and retried at the next tick.
#pragma once

#include <chrono>
#include <memory>

#include "gantry/db.hpp"

namespace gantry::web {

class SweepTask {
 public:
  struct Impl;
  explicit SweepTask(std::unique_ptr<Impl> impl);
  SweepTask(SweepTask&&) noexcept;
  SweepTask& operator=(SweepTask&&) noexcept;
  // Aborts the task and waits for its thread, which ends at once between
  // statements.
  ~SweepTask();

  // Asks the task to end; returns at once. No pass starts afterwards.
  void abort();

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs on a thread of its own, since every pass blocks on the store. The
// period must not be zero.
SweepTask spawn_sweep_task(db::Pool pool, std::chrono::seconds period);

}  // namespace gantry::web
