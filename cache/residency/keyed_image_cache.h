// KeyedImageCache: decoded or computed images shared in memory under text
// keys, bounded by a byte budget and an entry limit, with one producer per
// missing key (single flight).
//
// A caller that misses becomes the key's producer and gets a generation
// token; callers asking for the same key meanwhile wait for its result or go
// their own way. The producer inserts with its token and always abandons its
// mark when it leaves (use KeyedImageProducerGuard). Clear() starts a new
// generation, so an insert computed for the cleared state is refused
// ("drop_stale").
//
// Images are shared, never copied: a hit returns a header on the cached
// pixel buffer. Callers must not write into returned images.
//
// Thread-safe. The observer runs on the calling thread after the cache's
// mutex is released, so it may call back into the cache; exceptions it
// throws are swallowed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell {

enum KeyedImageCacheEventKind : std::int32_t {
  kKeyedImageHit = 0,
  kKeyedImageWait = 1,
  kKeyedImageStore = 2,
  kKeyedImageEvict = 3,
  kKeyedImageDropStale = 4,
};

struct KeyedImageCacheEvent {
  std::int32_t kind = kKeyedImageHit;
  std::int32_t width = 0;   // hit, store
  std::int32_t height = 0;  // hit, store
  std::uint64_t bytes = 0;  // hit, store, evict
  std::uint64_t entries = 0;     // after the operation
  std::uint64_t totalBytes = 0;  // after the operation
};

// What Clear() dropped.
struct KeyedImageCacheClearCounts {
  std::uint64_t entries = 0;
  std::uint64_t pending = 0;
  std::uint64_t totalBytes = 0;
};

// Pixels × channels × bytes per channel; 0 for an empty image.
std::uint64_t ResidentImageBytes(const cv::Mat& image);

class KeyedImageCache {
 public:
  using Observer = std::function<void(const KeyedImageCacheEvent&)>;
  static constexpr std::uint64_t kNoEntryLimit = std::numeric_limits<std::uint64_t>::max();

  // A budget below 2 becomes 1.
  KeyedImageCache(std::uint64_t byteBudget, std::uint64_t entryLimit, Observer observer = {});
  KeyedImageCache(const KeyedImageCache&) = delete;
  KeyedImageCache& operator=(const KeyedImageCache&) = delete;

  void SetObserver(Observer observer);

  // A hit returns the image (and its source label). On a miss the caller
  // becomes the producer: an empty image, *producer true and *token set.
  // An empty image with *producer false: empty key, or another caller is
  // producing the key and `wait` is false. With `wait` a caller sleeps until
  // the producer leaves, then hits or becomes the producer itself.
  cv::Mat FindOrAwait(const std::string& key, bool* producer, std::uint64_t* token, std::string* sourceLabel,
                      bool wait);

  // Stores the producer's image; false for an empty key or image, or a token
  // of an earlier generation (drop_stale). Does not end the pending mark.
  bool Insert(const std::string& key, const cv::Mat& image, std::uint64_t token, std::string sourceLabel);

  // Removes the key's pending mark if it carries `token`; wakes all waiters.
  void AbandonPending(const std::string& key, std::uint64_t token);

  KeyedImageCacheClearCounts Clear();

  // A budget below 2 becomes 1; evicts down to it (the newest entry stays).
  void SetByteBudget(std::uint64_t bytes);

  // Byte size of the key's entry, 0 when absent; recency is not changed.
  std::uint64_t EntryBytes(const std::string& key) const;

  std::uint64_t EntryCount() const;
  std::uint64_t TotalBytes() const;

 private:
  struct Entry {
    std::string key;
    cv::Mat image;
    std::string sourceLabel;
    std::uint64_t bytes = 0;
  };
  using EntryList = std::list<Entry>;

  void RemoveLocked(EntryList::iterator entry);
  // Moves evicted entries into `dropped`, so their pixels are freed after
  // the mutex is released.
  void EvictLocked(EntryList& dropped, const Observer* observer, std::vector<KeyedImageCacheEvent>& events);
  KeyedImageCacheEvent EventLocked(std::int32_t kind, const cv::Mat* image, std::uint64_t bytes) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<const Observer> observer_;
  std::uint64_t byteBudget_;
  const std::uint64_t entryLimit_;
  EntryList entries_;  // front: least recently used
  std::unordered_map<std::string, EntryList::iterator> index_;
  std::unordered_map<std::string, std::uint64_t> pending_;  // key → producer's token
  std::uint64_t totalBytes_ = 0;
  std::uint64_t generation_ = 0;
};

// Abandons a producer's pending mark when it leaves scope, however it
// leaves. Arm it only while the caller is the producer.
class KeyedImageProducerGuard {
 public:
  KeyedImageProducerGuard(KeyedImageCache& cache, std::string key, std::uint64_t token)
      : cache_(&cache), key_(std::move(key)), token_(token) {}
  KeyedImageProducerGuard(const KeyedImageProducerGuard&) = delete;
  KeyedImageProducerGuard& operator=(const KeyedImageProducerGuard&) = delete;
  ~KeyedImageProducerGuard() { cache_->AbandonPending(key_, token_); }

 private:
  KeyedImageCache* cache_;
  std::string key_;
  std::uint64_t token_;
};

}  // namespace vell
