#include "cache/residency/long_wait_notice.h"

#include <atomic>
#include <string>

#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

std::atomic<std::int64_t> noticeIntervalMs{kDefaultLongWaitNotice.count()};

}  // namespace

std::chrono::milliseconds LongWaitNoticeInterval() {
  return std::chrono::milliseconds(noticeIntervalMs.load(std::memory_order_relaxed));
}

void SetLongWaitNoticeInterval(std::chrono::milliseconds interval) {
  noticeIntervalMs.store(interval.count(), std::memory_order_relaxed);
}

void EmitLongWaitNotice(std::string_view waiter, std::string_view keyDigest, std::int64_t waitedMs) {
  try {
    const std::string waited = FormatInteger(waitedMs);
    if (keyDigest.empty()) {
      EmitStructuredEvent("cache.wait", {{"event", "long_wait"}, {"waiter", waiter}, {"waited_ms", waited}});
    } else {
      EmitStructuredEvent("cache.wait",
                          {{"event", "long_wait"}, {"waiter", waiter}, {"key_digest", keyDigest}, {"waited_ms", waited}});
    }
  } catch (...) {
    // Formatting failed: the notice is dropped, the wait goes on.
  }
}

}  // namespace vell
