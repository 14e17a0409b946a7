// Waits without a timeout (a consumer waiting for another thread's product,
// a writer waiting for pool room) rely on the other side always releasing
// what it holds. When one of them has lasted longer than the notice interval
// a "cache.wait" event with event "long_wait" says who is stuck on what, and
// the wait goes on: a teardown that hangs then shows why in the log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace vell {

inline constexpr std::chrono::milliseconds kDefaultLongWaitNotice{5000};

std::chrono::milliseconds LongWaitNoticeInterval();

// Changes the interval for the whole process (tests shorten it).
void SetLongWaitNoticeInterval(std::chrono::milliseconds interval);

// Writes the event: waiter (who waits), key_digest (when not empty) and
// waited_ms. Never throws.
void EmitLongWaitNotice(std::string_view waiter, std::string_view keyDigest, std::int64_t waitedMs);

// Sleeps on `wake` with `lock` held until `done()` is true. Once the wait
// has lasted the notice interval, `notice(waitedMs)` runs once with the lock
// released; then the wait goes on without limit.
template <class Done, class Notice>
void WaitWithLongWaitNotice(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, const Done& done,
                            const Notice& notice) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point noticeAt = start + LongWaitNoticeInterval();
  bool noticed = false;
  while (!done()) {
    if (noticed) {
      wake.wait(lock);
      continue;
    }
    if (wake.wait_until(lock, noticeAt) == std::cv_status::timeout && !done()) {
      noticed = true;
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      lock.unlock();
      notice(static_cast<std::int64_t>(waited));
      lock.lock();
    }
  }
}

}  // namespace vell
