// The controller's keyed cache of decode products.
//
// Producers and consumers coordinate through `mutex` and `wake`: a consumer
// waits for its key, a producer publishes into `entries` and notifies. A
// reset bumps `generation`, so a waiter that wakes can tell that the work it
// waited for was dropped and must look again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vell {

// What a reset dropped.
struct KeyedProductCacheResetSizes {
  std::size_t pending = 0;  // pending keyed records
  std::size_t entries = 0;  // published entries
};

// `Entry` is the published product; `Pending` the state a pending request
// shares with its producer. Every member is guarded by `mutex`.
template <typename Entry, typename Pending = Entry>
class KeyedProductCache {
 public:
  struct PendingRecord {
    std::string key;
    std::shared_ptr<Pending> request;
    std::shared_ptr<Entry> product;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<PendingRecord> pending;
  std::set<std::string> keys;
  std::map<std::string, std::shared_ptr<Entry>> entries;
  std::uint64_t generation = 0;

  // Drops everything the cache holds and, when `wakeWaiters` is set, wakes
  // every thread waiting on `wake` once the mutex is released. Returns the
  // number of pending records and entries that were dropped. The dropped
  // objects are destroyed after the mutex is released, so their destructors
  // may take the cache's lock.
  KeyedProductCacheResetSizes ResetAll(bool wakeWaiters) {
    KeyedProductCacheResetSizes sizes;
    std::vector<PendingRecord> droppedPending;
    std::set<std::string> droppedKeys;
    std::map<std::string, std::shared_ptr<Entry>> droppedEntries;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++generation;
      sizes.pending = pending.size();
      sizes.entries = entries.size();
      droppedPending.swap(pending);
      droppedKeys.swap(keys);
      droppedEntries.swap(entries);
    }
    if (wakeWaiters) wake.notify_all();
    return sizes;
  }
};

}  // namespace vell
