/*
 * Deletes authorization codes, access tokens and refresh tokens whose expires_at is below a
 * cutoff, either once on demand or repeatedly on a background thread owned by SweepTask. Each
 * delete goes through execute on its own pooled connection, so the three are separate statements,
 * not one transaction. The thread runs a pass at once and then once per period. SweepTask's
 * destructor requests a stop and joins, and a stop is noticed both while waiting and between
 * statements.
 */
#include "gantry/sweep.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "gantry/store.hpp"
#include "platform/log/log.hpp"
#include "pool.hpp"

namespace gantry::db {

namespace detail {

// One pass; a stop request ends it between statements.
std::uint64_t sweep_pass(const Pool& pool, std::int64_t cutoff, const std::stop_token& stop) {
  // The comparison is strict, so a row expiring exactly at the cutoff survives this pass.
  static constexpr std::pair<const char*, const char*> statements[] = {
      {"DELETE FROM authorization_codes WHERE expires_at < ?", "sweeping authorization codes"},
      {"DELETE FROM access_tokens WHERE expires_at < ?", "sweeping access tokens"},
      {"DELETE FROM refresh_tokens WHERE expires_at < ?", "sweeping refresh tokens"},
  };
  std::uint64_t removed = 0;
  for (const auto& [sql, context] : statements) {
    // A stop after some deletes returns the partial count and skips the log line.
    if (stop.stop_requested()) return removed;
    removed += static_cast<std::uint64_t>(execute(pool, context, sql, cutoff));
  }
  if (removed > 0)
    platform::log::info("gantry::db", "db: swept expired codes and tokens", {{"removed", removed}});
  else
    platform::log::debug("gantry::db", "db: sweep found nothing to remove");
  return removed;
}

}  // namespace detail

// A default stop_token can never be stopped, so all three deletes run.
std::uint64_t sweep_expired(const Pool& pool, std::int64_t cutoff) { return detail::sweep_pass(pool, cutoff, {}); }

}  // namespace gantry::db

namespace gantry::web {

struct SweepTask::Impl {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread thread;
};

SweepTask::SweepTask(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SweepTask::SweepTask(SweepTask&&) noexcept = default;
SweepTask& SweepTask::operator=(SweepTask&&) noexcept = default;

SweepTask::~SweepTask() {
  if (!impl_) return;
  // Stops first so the wait ends at once; otherwise the join could block for up to a whole period.
  abort();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void SweepTask::abort() {
  if (!impl_) return;
  impl_->thread.request_stop();
}

SweepTask spawn_sweep_task(db::Pool pool, std::chrono::seconds period) {
  // Negative periods are rejected too, despite the message.
  if (period <= std::chrono::seconds::zero()) throw std::invalid_argument("sweep period must not be zero");
  auto impl = std::make_unique<SweepTask::Impl>();
  SweepTask::Impl* state = impl.get();
  // The thread keeps a raw pointer to Impl, which stays at one heap address while SweepTask is
  // moved; the destructor joins before Impl is freed.
  state->thread = std::jthread([state, pool = std::move(pool), period](std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    auto due = Clock::now();  // the first pass runs at once
    while (true) {
      {
        std::unique_lock lock(state->mutex);
        // True only when stopped: the wait ends at the deadline otherwise.
        if (state->wake.wait_until(lock, stop, due, [] { return false; }) || stop.stop_requested()) return;
      }
      // A late tick does not bunch: the next one is a full period after it ran.
      due = std::max(due, Clock::now()) + period;
      try {
        // The cutoff is the current Unix time, so anything already expired is removed.
        db::detail::sweep_pass(pool, db::now_unix(), stop);
      } catch (...) {
        std::string error;
        // Joins the error chain with ": " into one log field; the loop continues with the next
        // tick.
        for (const auto& part : platform::current_error_chain()) error += (error.empty() ? "" : ": ") + part;
        platform::log::warn("gantry::web::sweep",
                            "db: sweep of expired codes and tokens failed; retrying on the next tick",
                            {{"error", error}});
      }
    }
  });
  return SweepTask(std::move(impl));
}

}  // namespace gantry::web
