#include "cache/residency/cache_residency_manager.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <utility>

#include "cache/residency/keyed_image_cache.h"
#include "cache/residency/long_wait_notice.h"
#include "cache/residency/pending_spill_pool.h"
#include "foundation/hashing/key_digest.h"
#include "foundation/memory/memory_diagnostics.h"
#include "foundation/memory/saturating_bytes.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"
#include "foundation/threads/unlocked_cancel_poll.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEventHit = "hit";
constexpr std::string_view kEventWait = "wait";
constexpr std::string_view kEventSkip = "skip";
constexpr std::string_view kEventMiss = "miss";
constexpr std::string_view kEventPeekHit = "peek_hit";
constexpr std::string_view kEventPeekSkip = "peek_skip";
constexpr std::string_view kEventPeekMiss = "peek_miss";
constexpr std::string_view kEventEvict = "evict";
constexpr std::string_view kEventStore = "store";
constexpr std::string_view kEventDropStale = "drop_stale";
constexpr std::string_view kEventClear = "clear";

constexpr std::string_view kSourceRam = "ram";
constexpr std::string_view kResidencyResidentOnly = "resident_only";
constexpr std::string_view kReasonInflight = "inflight";
constexpr std::string_view kReasonNotResident = "not_resident";
constexpr std::string_view kReasonBudgetUpdate = "budget_update";

// A waiter with a cancel check asks it at least this often.
constexpr std::chrono::milliseconds kCancelPollInterval{100};
// Longest single sleep towards a deadline; the loop re-checks after it.
constexpr std::chrono::hours kLongestDeadlineSleep{1};

bool LongEdgeOutside(const cv::Mat& image, std::uint64_t sizeRange) {
  const auto minimum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sizeRange & 0xFFFFFFFFu));
  const auto maximum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sizeRange >> 32));
  const std::int32_t longEdge = std::max(image.rows, image.cols);
  return longEdge < minimum || longEdge > maximum;
}

// The cache alone holds the pixels. OpenCV updates the count atomically, so
// it is read atomically too; images over foreign memory (no UMatData) are
// never counted as reclaimable.
bool HeldByCacheAlone(const cv::Mat& image) {
  if (image.u == nullptr) return false;
  return __atomic_load_n(&image.u->refcount, __ATOMIC_ACQUIRE) == 1;
}

}  // namespace

std::int64_t ResidencyDeadlineAfter(std::chrono::nanoseconds wait) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  if (wait.count() <= 0) return now;
  return wait.count() > kNoResidencyDeadline - 1 - now ? kNoResidencyDeadline - 1 : now + wait.count();
}

CacheResidencyManager::CacheResidencyManager(CacheResidencyConfig config, std::uint64_t byteBudget)
    : config_(std::move(config)), byteBudget_(byteBudget < 1 ? 1 : byteBudget) {}

CacheResidencyManager::~CacheResidencyManager() = default;

void CacheResidencyManager::NoteLocked(NotedEvents& events, const EventHead& head, std::uint64_t keyDigest,
                                       const cv::Mat* image, std::uint64_t imageBytes, bool withTotals) const {
  NotedEvent& event = events.emplace_back();
  event.head = head;
  event.keyDigest = keyDigest;
  if (image != nullptr) {
    event.withImage = true;
    event.width = image->cols;
    event.height = image->rows;
    event.imageBytes = imageBytes;
  }
  if (withTotals) {
    event.withTotals = true;
    event.entries = entries_.size();
    event.cacheBytes = cacheBytes_;
  }
}

void CacheResidencyManager::Emit(NotedEvents& events) const {
  for (const NotedEvent& event : events) {
    try {
      std::array<StructuredField, 11> fields;
      std::size_t count = 0;
      fields[count++] = {"event", event.head.event};
      if (!event.head.source.empty()) fields[count++] = {"source", event.head.source};
      if (!event.head.residency.empty()) fields[count++] = {"residency", event.head.residency};
      if (!event.head.reason.empty()) fields[count++] = {"reason", event.head.reason};
      fields[count++] = {"cache_domain", config_.cacheDomain};
      const std::string digest = FormatHex(event.keyDigest, 16);
      fields[count++] = {"key_digest", digest};
      std::string width;
      std::string height;
      std::string mebibytes;
      if (event.withImage) {
        width = FormatInteger(event.width);
        height = FormatInteger(event.height);
        mebibytes = FormatMebibytes(event.imageBytes);
        fields[count++] = {"w", width};
        fields[count++] = {"h", height};
        fields[count++] = {"mb", mebibytes};
      }
      std::string entries;
      std::string cacheMebibytes;
      if (event.withTotals) {
        entries = FormatUnsigned(event.entries);
        cacheMebibytes = FormatMebibytes(event.cacheBytes);
        fields[count++] = {"entries", entries};
        fields[count++] = {"cache_mb", cacheMebibytes};
      }
      EmitStructuredEvent(config_.category, std::span<const StructuredField>(fields.data(), count));
    } catch (...) {
      // An event that cannot be built is dropped; the operation stands.
    }
  }
  events.clear();
}

void CacheResidencyManager::RemoveSilentlyLocked(EntryList::iterator entry, EntryList& dropped) {
  cacheBytes_ = SatSub(cacheBytes_, entry->bytes);
  index_.erase(entry->key);
  dropped.splice(dropped.end(), entries_, entry);
}

void CacheResidencyManager::InsertLocked(const std::string& key, const cv::Mat& image, std::uint64_t bytes,
                                         std::optional<MemoryLease> lease) {
  entries_.push_back(ResidentEntry{key, image, bytes, std::move(lease)});
  try {
    index_[key] = std::prev(entries_.end());
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  cacheBytes_ = SatAdd(cacheBytes_, bytes);
}

void CacheResidencyManager::TrimLocked(EntryList& dropped, NotedEvents& events,
                                       std::string_view reason) {
  // The newest entry always stays, however large it is. Without a disk tier
  // an evicted image of a write-back domain is simply dropped.
  while (entries_.size() > 1 && (entries_.size() > config_.entryLimit || cacheBytes_ > byteBudget_)) {
    const auto oldest = entries_.begin();
    const std::uint64_t digest = KeyDigest(oldest->key);
    RemoveSilentlyLocked(oldest, dropped);
    NoteLocked(events, {kEventEvict, {}, {}, reason}, digest, nullptr, 0, true);
  }
}

bool CacheResidencyManager::CommitRestoredLease(std::optional<MemoryLease>& lease, std::uint64_t bytes) {
  if (!lease || !lease->engaged()) return false;
  if (config_.spillFormat != ResidencySpillFormat::kPngRgb8 || !config_.budget ||
      lease->budget() != config_.budget.get()) {
    return false;
  }
  return config_.budget->CommitLease(*lease, bytes);
}

void CacheResidencyManager::InsertRestoredLocked(const std::string& key, const cv::Mat& image,
                                                 std::optional<MemoryLease> lease, EntryList& dropped,
                                                 NotedEvents& events) {
  const std::uint64_t bytes = ResidentImageBytes(image);
  if (!CommitRestoredLease(lease, bytes)) lease.reset();
  const auto found = index_.find(key);
  if (found != index_.end()) RemoveSilentlyLocked(found->second, dropped);
  InsertLocked(key, image, bytes, std::move(lease));
  TrimLocked(dropped, events, {});
}

void CacheResidencyManager::SetByteBudget(std::uint64_t bytes) {
  EntryList dropped;  // freed after the lock is released
  NotedEvents events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    byteBudget_ = bytes < 2 ? 1 : bytes;
    TrimLocked(dropped, events, kReasonBudgetUpdate);
  }
  Emit(events);
}

void CacheResidencyManager::ClearDomain(const char* reason) {
  EntryList dropped;  // freed after the lock is released
  std::uint64_t entriesBefore = 0;
  std::uint64_t claimsBefore = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entriesBefore = entries_.size();
    claimsBefore = claims_.size();
    ++generation_;
    dropped.splice(dropped.end(), entries_);
    index_.clear();
    claims_.clear();
    cacheBytes_ = 0;
  }
  claimWake_.notify_all();
  try {
    const std::string entries = FormatUnsigned(entriesBefore);
    const std::string inflight = FormatUnsigned(claimsBefore);
    EmitStructuredEvent(config_.category, {{"event", kEventClear},
                                           {"reason", reason != nullptr ? std::string_view(reason) : std::string_view()},
                                           {"cache_domain", config_.cacheDomain},
                                           {"entries", entries},
                                           {"inflight", inflight}});
  } catch (...) {
    // An event that cannot be built is dropped; the clear stands.
  }
}

std::uint64_t CacheResidencyManager::ReclaimBytes(std::uint64_t wanted) {
  if (wanted == 0) return 0;
  EntryList dropped;  // freed (leases returned) after the lock is released
  std::uint64_t reclaimed = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end() && reclaimed < wanted;) {
    const auto next = std::next(entry);
    if (entry->lease && entry->lease->engaged() && HeldByCacheAlone(entry->image)) {
      reclaimed = SatAdd(reclaimed, entry->lease->request().bytes);
      RemoveSilentlyLocked(entry, dropped);
    }
    entry = next;
  }
  return reclaimed;
}

cv::Mat CacheResidencyManager::Peek(const std::string& key) {
  if (key.empty()) return {};
  const std::uint64_t digest = KeyDigest(key);
  NotedEvents events;
  cv::Mat image;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      const EntryList::iterator entry = found->second;
      entries_.splice(entries_.end(), entries_, entry);
      image = entry->image;
      NoteLocked(events, {kEventPeekHit, kSourceRam, kResidencyResidentOnly, {}}, digest, &image, entry->bytes,
                   true);
    } else if (claims_.find(key) != claims_.end()) {
      NoteLocked(events, {kEventPeekSkip, kSourceRam, kResidencyResidentOnly, kReasonInflight}, digest, nullptr,
                   0, false);
    } else {
      NoteLocked(events, {kEventPeekMiss, kSourceRam, kResidencyResidentOnly, kReasonNotResident}, digest,
                   nullptr, 0, false);
    }
  }
  Emit(events);
  return image;
}

std::uint64_t CacheResidencyManager::CacheBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cacheBytes_;
}

std::uint64_t CacheResidencyManager::EntryCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void CacheResidencyManager::SetPendingWriteLimit(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingWriteLimit_ = bytes;
}

void CacheResidencyManager::SetPendingSpillPool(std::shared_ptr<PendingSpillPool> pool) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingSpillPool_.swap(pool);
}

std::uint64_t CacheResidencyManager::PendingWriteBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pendingWriteBytes_;
}

cv::Mat CacheResidencyManager::FindOrClaim(const std::string& key, bool wait, bool* claimed, std::uint64_t* token,
                                           std::int64_t deadlineNs, const CancelCheck& cancel,
                                           std::int32_t* outcome, std::int32_t /*priority*/,
                                           std::uint64_t sizeRange, bool checkSize) {
  if (claimed != nullptr) *claimed = false;
  if (token != nullptr) *token = 0;
  if (outcome != nullptr) *outcome = kResidencyWaitNone;
  if (key.empty()) return {};

  const std::uint64_t digest = KeyDigest(key);
  const bool hasDeadline = deadlineNs != kNoResidencyDeadline;
  const Clock::time_point deadline{std::chrono::nanoseconds(hasDeadline ? deadlineNs : 0)};
  EntryList dropped;  // freed after the lock is released
  NotedEvents events;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto claimEnded = [&] { return claims_.find(key) == claims_.end(); };
  const auto giveUp = [&](std::int32_t code) {
    if (outcome != nullptr) *outcome = code;
    return cv::Mat();
  };
  bool reportedWait = false;

  for (;;) {
    auto found = index_.find(key);
    if (found != index_.end() && checkSize && LongEdgeOutside(found->second->image, sizeRange)) {
      RemoveSilentlyLocked(found->second, dropped);
      found = index_.end();
    }
    if (found != index_.end()) {
      const EntryList::iterator entry = found->second;
      entries_.splice(entries_.end(), entries_, entry);
      cv::Mat image = entry->image;
      NoteLocked(events, {kEventHit, {}, {}, {}}, digest, &image, entry->bytes, true);
      lock.unlock();
      Emit(events);
      return image;
    }

    if (!claimEnded()) {
      if (!wait) {
        NoteLocked(events, {kEventSkip, {}, {}, kReasonInflight}, digest, nullptr, 0, false);
        lock.unlock();
        Emit(events);
        return giveUp(kResidencyWaitInflight);
      }
      if (!reportedWait) {
        reportedWait = true;
        NoteLocked(events, {kEventWait, {}, {}, {}}, digest, nullptr, 0, false);
        lock.unlock();
        Emit(events);
        lock.lock();
        if (claimEnded()) continue;
      }
      if (!hasDeadline && !cancel) {
        WaitWithLongWaitNotice(lock, claimWake_, claimEnded, [&](std::int64_t waitedMs) {
          EmitLongWaitNotice(config_.cacheDomain, FormatHex(digest, 16), waitedMs);
        });
        continue;
      }
      if (cancel && PollCancelUnlocked(lock, cancel, [] {})) return giveUp(kResidencyWaitCancelled);
      if (claimEnded()) continue;
      const Clock::time_point now = Clock::now();
      if (hasDeadline && now >= deadline) return giveUp(kResidencyWaitDeadlinePassed);
      Clock::time_point wake = now + kLongestDeadlineSleep;
      if (hasDeadline && deadline < wake) wake = deadline;
      if (cancel && now + kCancelPollInterval < wake) wake = now + kCancelPollInterval;
      claimWake_.wait_until(lock, wake, claimEnded);
      continue;
    }

    // Neither resident nor claimed. Without a disk tier there is nothing to
    // restore: the caller produces the image.
    NoteLocked(events, {kEventMiss, {}, {}, {}}, digest, nullptr, 0, false);
    claims_[key] = generation_;
    if (claimed != nullptr) *claimed = true;
    if (token != nullptr) *token = generation_;
    lock.unlock();
    Emit(events);
    return {};
  }
}

cv::Mat CacheResidencyManager::PeekDomain(const std::string& key, bool* refused, std::int32_t /*priority*/,
                                          std::uint64_t sizeRange, bool checkSize, std::uint64_t* extent) {
  if (refused != nullptr) *refused = false;
  if (extent != nullptr) *extent = 0;
  if (key.empty()) return {};
  const std::uint64_t digest = KeyDigest(key);
  NotedEvents events;
  cv::Mat image;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      const EntryList::iterator entry = found->second;
      if (checkSize && LongEdgeOutside(entry->image, sizeRange)) {
        if (extent != nullptr) *extent = MakeResidencyExtent(entry->image.cols, entry->image.rows);
        return {};
      }
      entries_.splice(entries_.end(), entries_, entry);
      image = entry->image;
      NoteLocked(events, {kEventPeekHit, kSourceRam, {}, {}}, digest, &image, entry->bytes, true);
    } else if (claims_.find(key) != claims_.end()) {
      NoteLocked(events, {kEventPeekSkip, {}, {}, kReasonInflight}, digest, nullptr, 0, false);
    } else {
      // No disk tier to restore from.
      NoteLocked(events, {kEventPeekMiss, {}, {}, {}}, digest, nullptr, 0, false);
    }
  }
  Emit(events);
  return image;
}

TransientPeekResult CacheResidencyManager::PeekTransient(const std::string& key, std::int32_t /*priority*/) {
  TransientPeekResult result;
  if (key.empty()) return result;
  const std::uint64_t digest = KeyDigest(key);
  NotedEvents events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      const EntryList::iterator entry = found->second;
      entries_.splice(entries_.end(), entries_, entry);
      result.image = entry->image;
      NoteLocked(events, {kEventPeekHit, kSourceRam, {}, {}}, digest, &result.image, entry->bytes, true);
    } else if (claims_.find(key) != claims_.end()) {
      NoteLocked(events, {kEventPeekSkip, {}, {}, kReasonInflight}, digest, nullptr, 0, false);
    } else {
      // No disk tier to restore from.
      NoteLocked(events, {kEventPeekMiss, {}, {}, {}}, digest, nullptr, 0, false);
    }
  }
  Emit(events);
  return result;
}

std::int32_t CacheResidencyManager::Store(const std::string& key, const cv::Mat& image, std::uint64_t token) {
  // Without a disk tier the writer is idle, so neither stopping nor stopped.
  if (key.empty() || image.empty()) return kStoreRefusedEmpty;
  const std::uint64_t digest = KeyDigest(key);
  const std::uint64_t bytes = ResidentImageBytes(image);
  EntryList dropped;  // freed after the lock is released
  NotedEvents events;
  bool stale = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stale = token != generation_;
    if (stale) {
      NoteLocked(events, {kEventDropStale, {}, {}, {}}, digest, nullptr, 0, false);
    } else {
      const auto found = index_.find(key);
      if (found != index_.end()) RemoveSilentlyLocked(found->second, dropped);
      InsertLocked(key, image, bytes, std::nullopt);
      TrimLocked(dropped, events, {});
      NoteLocked(events, {kEventStore, {}, {}, {}}, digest, &image, bytes, true);
    }
  }
  Emit(events);
  return stale ? kStoreRefusedStale : kStoreStored;
}

void CacheResidencyManager::ReleaseClaim(const std::string& key, std::uint64_t token) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = claims_.find(key);
    if (found != claims_.end() && found->second == token) claims_.erase(found);
  }
  claimWake_.notify_all();
}

}  // namespace vell
