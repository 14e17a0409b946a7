// CacheResidencyManager keeps the derived images of one cache domain
// resident in memory under a byte budget and an entry limit, evicting the
// least recently used first. Many threads use one manager at once; one
// producer per key computes a missing image under a claim while the others
// wait for it or go their own way.
//
// Producer protocol: FindOrClaim with the claimed and token outputs; when it
// returns an empty image with *claimed set, produce the image, Store it with
// the token if production succeeded, and always ReleaseClaim on leaving
// (ResidencyClaimGuard). ClearDomain starts a new generation: stores under an
// older token are refused ("drop_stale").
//
// Images are shared, never copied: lookups return a header on the resident
// pixel buffer, which callers must not write into.
//
// Every event carries the manager's category and domain and names the key by
// its digest. Events are noted under the mutex (their figures as they are at
// that moment) and built and written, in order, after it is released. Lock order: this manager's mutex before a memory budget's, never
// the reverse; a pending spill pool is only used with the mutex released.
// Managers never lock one another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "foundation/memory/memory_budget.h"

namespace vell {

class PendingSpillPool;

enum class ResidencySpillFormat {
  kNpyFloat32,  // CV_32FC3, ".npy"
  kPngRgb8,     // CV_8UC3 in RGB order, ".png"
};

enum class ResidencyWriteMode {
  kWriteThrough,  // every stored image is also written to the spill directory
  kWriteBack,     // an image is written only when it is evicted
};

struct CacheResidencyConfig {
  std::string category;     // of every event
  std::string cacheDomain;  // carried in every event
  std::uint64_t entryLimit = 0;
  ResidencySpillFormat spillFormat = ResidencySpillFormat::kNpyFloat32;
  ResidencyWriteMode writeMode = ResidencyWriteMode::kWriteBack;
  std::string spillVersion;  // mixed into spill file names
  std::shared_ptr<MemoryBudget> budget;  // meters restored images; may be null
};

// How FindOrClaim ended when it returned no image and no claim.
enum ResidencyWaitOutcome : std::int32_t {
  kResidencyWaitNone = 0,             // hit, restore or claim
  kResidencyWaitInflight = 1,         // claimed elsewhere, caller did not wait
  kResidencyWaitCancelled = 2,        // the cancel check fired while waiting
  kResidencyWaitDeadlinePassed = 3,   // the deadline passed while waiting
  kResidencyWaitRestoreRefused = 4,   // the spill restore's memory admission was refused
};

enum StoreResult : std::int32_t {
  kStoreStored = 0,
  kStoreStoredAndQueued = 1,
  kStoreRefusedEmpty = 2,
  kStoreRefusedStale = 3,
  kStoreRefusedWriterStopping = 4,
  kStoreRefusedWriterStopped = 5,
  kStoreWriterUnavailable = 6,
};

// FindOrClaim's deadline: steady-clock nanoseconds; this value means none.
inline constexpr std::int64_t kNoResidencyDeadline = std::numeric_limits<std::int64_t>::max();

// The steady-clock deadline `wait` from now, in FindOrClaim's unit.
std::int64_t ResidencyDeadlineAfter(std::chrono::nanoseconds wait);

// A size range: low 32 bits the minimum, high 32 bits the maximum long edge
// in pixels (both read as signed 32-bit).
constexpr std::uint64_t MakeResidencySizeRange(std::int32_t minimumLongEdge, std::int32_t maximumLongEdge) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(minimumLongEdge)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(maximumLongEdge)) << 32);
}

// An extent: width in the low 32 bits, height in the high 32 bits.
constexpr std::uint64_t MakeResidencyExtent(std::int32_t width, std::int32_t height) {
  return MakeResidencySizeRange(width, height);
}

// PeekTransient's answer: the image is not made resident; a lease of a
// restore keeps its memory admitted until the record is dropped.
struct TransientPeekResult {
  std::optional<MemoryLease> lease;
  cv::Mat image;
  bool refused = false;
  std::int32_t extentWidth = 0;
  std::int32_t extentHeight = 0;
};

class CacheResidencyManager {
 public:
  using CancelCheck = std::function<bool()>;

  // A byte budget below 1 becomes 1. The manager starts without a disk tier
  // at generation 1.
  CacheResidencyManager(CacheResidencyConfig config, std::uint64_t byteBudget);
  CacheResidencyManager(const CacheResidencyManager&) = delete;
  CacheResidencyManager& operator=(const CacheResidencyManager&) = delete;
  ~CacheResidencyManager();

  const CacheResidencyConfig& config() const { return config_; }

  // A budget below 2 becomes 1. Trims, with one "evict" event (reason
  // "budget_update") per evicted entry.
  void SetByteBudget(std::uint64_t bytes);

  // Drops every resident entry and every claim (outstanding tokens become
  // stale) and wakes every waiter. A null reason is written empty.
  void ClearDomain(const char* reason);

  // Evicts, least recently used first, entries that carry a memory lease and
  // whose pixels nobody but the cache holds, until `wanted` bytes (counted by
  // their leases) are freed. No event. Returns the bytes freed.
  std::uint64_t ReclaimBytes(std::uint64_t wanted);

  // Resident-only lookup; never waits, never reads the disk.
  cv::Mat Peek(const std::string& key);

  std::uint64_t CacheBytes() const;
  std::uint64_t EntryCount() const;

  void SetPendingWriteLimit(std::uint64_t bytes);
  void SetPendingSpillPool(std::shared_ptr<PendingSpillPool> pool);
  // Bytes of images queued for writing and not yet written.
  std::uint64_t PendingWriteBytes() const;

  // Looks the key up; when another caller holds its claim, returns at once
  // (outcome 1) or, with `wait`, waits until the claim ends, the cancel check
  // fires (polled every 100 ms; outcome 2) or the deadline passes (outcome
  // 3). A missing key is claimed for the caller: an empty image, *claimed
  // true and *token set. With `checkSize`, a resident image whose long edge
  // lies outside `sizeRange` is dropped and treated as missing.
  cv::Mat FindOrClaim(const std::string& key, bool wait, bool* claimed, std::uint64_t* token,
                      std::int64_t deadlineNs, const CancelCheck& cancel, std::int32_t* outcome,
                      std::int32_t priority, std::uint64_t sizeRange, bool checkSize);

  // Looks the key up without claiming or waiting. With `checkSize`, a
  // resident image outside the range stays resident, is not returned, and
  // its size goes to *extent.
  cv::Mat PeekDomain(const std::string& key, bool* refused, std::int32_t priority, std::uint64_t sizeRange,
                     bool checkSize, std::uint64_t* extent);

  // Looks the key up without claiming, waiting or making a restored image
  // resident.
  TransientPeekResult PeekTransient(const std::string& key, std::int32_t priority);

  // Stores a produced image under the caller's claim token (StoreResult).
  // Replacing a resident key is not an eviction. Waiters are not woken here:
  // ReleaseClaim does that.
  std::int32_t Store(const std::string& key, const cv::Mat& image, std::uint64_t token);

  // Ends the key's claim if it carries `token`; always wakes the waiters.
  void ReleaseClaim(const std::string& key, std::uint64_t token);

 private:
  friend class CacheResidencyManagerTestAccess;

  struct ResidentEntry {
    std::string key;
    cv::Mat image;
    std::uint64_t bytes = 0;
    std::optional<MemoryLease> lease;
  };
  using EntryList = std::list<ResidentEntry>;

  // Optional parts of an event, in the order they are written after "event".
  struct EventHead {
    std::string_view event;
    std::string_view source;
    std::string_view residency;
    std::string_view reason;
  };

  // An event noted under the mutex, written after it is released.
  struct NotedEvent {
    EventHead head;
    std::uint64_t keyDigest = 0;
    bool withImage = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t imageBytes = 0;
    bool withTotals = false;
    std::uint64_t entries = 0;
    std::uint64_t cacheBytes = 0;
  };
  using NotedEvents = std::vector<NotedEvent>;

  void NoteLocked(NotedEvents& events, const EventHead& head, std::uint64_t keyDigest, const cv::Mat* image,
                  std::uint64_t imageBytes, bool withTotals) const;
  // Writes the noted events in order and empties the list; call with the
  // mutex released.
  void Emit(NotedEvents& events) const;
  // Removes without an event; the entry (its pixels and lease) moves to
  // `dropped`, to be freed after the mutex is released.
  void RemoveSilentlyLocked(EntryList::iterator entry, EntryList& dropped);
  void InsertLocked(const std::string& key, const cv::Mat& image, std::uint64_t bytes,
                    std::optional<MemoryLease> lease);
  void TrimLocked(EntryList& dropped, NotedEvents& events, std::string_view reason);
  // Makes a restored image resident, keeping the restore's lease committed
  // to the image's size where the domain meters restores (PNG domains with
  // a budget); any other lease is released.
  void InsertRestoredLocked(const std::string& key, const cv::Mat& image, std::optional<MemoryLease> lease,
                            EntryList& dropped, NotedEvents& events);
  bool CommitRestoredLease(std::optional<MemoryLease>& lease, std::uint64_t bytes);

  const CacheResidencyConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable claimWake_;
  std::uint64_t byteBudget_;
  EntryList entries_;  // front: least recently used
  std::unordered_map<std::string, EntryList::iterator> index_;
  std::unordered_map<std::string, std::uint64_t> claims_;  // key → claim token
  std::uint64_t cacheBytes_ = 0;
  std::uint64_t generation_ = 1;
  std::uint64_t pendingWriteLimit_ = 0;
  std::uint64_t pendingWriteBytes_ = 0;
  std::shared_ptr<PendingSpillPool> pendingSpillPool_;
};

// Releases a producer's claim when it leaves scope, however it leaves. Arm it
// only while the caller holds the claim.
class ResidencyClaimGuard {
 public:
  ResidencyClaimGuard(CacheResidencyManager& manager, std::string key, std::uint64_t token)
      : manager_(&manager), key_(std::move(key)), token_(token) {}
  ResidencyClaimGuard(const ResidencyClaimGuard&) = delete;
  ResidencyClaimGuard& operator=(const ResidencyClaimGuard&) = delete;
  ~ResidencyClaimGuard() { manager_->ReleaseClaim(key_, token_); }

 private:
  CacheResidencyManager* manager_;
  std::string key_;
  std::uint64_t token_;
};

}  // namespace vell
