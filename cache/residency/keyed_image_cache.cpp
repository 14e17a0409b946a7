#include "cache/residency/keyed_image_cache.h"

#include <iterator>
#include <span>
#include <utility>

#include "cache/residency/long_wait_notice.h"
#include "foundation/hashing/key_digest.h"
#include "foundation/memory/saturating_bytes.h"

namespace vell {

std::uint64_t ResidentImageBytes(const cv::Mat& image) {
  if (image.empty()) return 0;
  return SatMul(static_cast<std::uint64_t>(image.total()), static_cast<std::uint64_t>(image.elemSize()));
}

namespace {

void DeliverEvents(const KeyedImageCache::Observer& observer, std::span<const KeyedImageCacheEvent> events) {
  for (const KeyedImageCacheEvent& event : events) {
    try {
      observer(event);
    } catch (...) {
      // An observer's failure must not reach the cache's callers.
    }
  }
}

std::shared_ptr<const KeyedImageCache::Observer> Share(KeyedImageCache::Observer observer) {
  if (!observer) return nullptr;
  return std::make_shared<const KeyedImageCache::Observer>(std::move(observer));
}

}  // namespace

KeyedImageCache::KeyedImageCache(std::uint64_t byteBudget, std::uint64_t entryLimit, Observer observer)
    : observer_(Share(std::move(observer))), byteBudget_(byteBudget < 2 ? 1 : byteBudget), entryLimit_(entryLimit) {}

void KeyedImageCache::SetObserver(Observer observer) {
  std::shared_ptr<const Observer> shared = Share(std::move(observer));
  std::lock_guard<std::mutex> lock(mutex_);
  observer_.swap(shared);
}

KeyedImageCacheEvent KeyedImageCache::EventLocked(std::int32_t kind, const cv::Mat* image, std::uint64_t bytes) const {
  KeyedImageCacheEvent event;
  event.kind = kind;
  if (image != nullptr) {
    event.width = image->cols;
    event.height = image->rows;
  }
  event.bytes = bytes;
  event.entries = entries_.size();
  event.totalBytes = totalBytes_;
  return event;
}

void KeyedImageCache::RemoveLocked(EntryList::iterator entry) {
  totalBytes_ = SatSub(totalBytes_, entry->bytes);
  index_.erase(entry->key);
  entries_.erase(entry);
}

void KeyedImageCache::EvictLocked(EntryList& dropped, const Observer* observer,
                                  std::vector<KeyedImageCacheEvent>& events) {
  while (entries_.size() > 1 && (totalBytes_ > byteBudget_ || entries_.size() > entryLimit_)) {
    const auto oldest = entries_.begin();
    const std::uint64_t bytes = oldest->bytes;
    totalBytes_ = SatSub(totalBytes_, bytes);
    index_.erase(oldest->key);
    // Freed after the mutex is released.
    dropped.splice(dropped.end(), entries_, oldest);
    if (observer != nullptr) events.push_back(EventLocked(kKeyedImageEvict, nullptr, bytes));
  }
}

cv::Mat KeyedImageCache::FindOrAwait(const std::string& key, bool* producer, std::uint64_t* token,
                                     std::string* sourceLabel, bool wait) {
  if (producer != nullptr) *producer = false;
  if (token != nullptr) *token = 0;
  if (sourceLabel != nullptr) sourceLabel->clear();
  if (key.empty()) return {};

  std::unique_lock<std::mutex> lock(mutex_);
  const std::shared_ptr<const Observer> observer = observer_;
  bool reportedWait = false;
  for (;;) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
      const EntryList::iterator entry = found->second;
      if (!entry->image.empty()) {
        cv::Mat image = entry->image;
        if (sourceLabel != nullptr) *sourceLabel = entry->sourceLabel;
        entries_.splice(entries_.end(), entries_, entry);
        if (observer) {
          const KeyedImageCacheEvent event = EventLocked(kKeyedImageHit, &image, entry->bytes);
          lock.unlock();
          DeliverEvents(*observer, {&event, 1});
        }
        return image;
      }
      RemoveLocked(entry);
    }

    if (pending_.find(key) == pending_.end()) {
      pending_.emplace(key, generation_);
      if (producer != nullptr) *producer = true;
      if (token != nullptr) *token = generation_;
      return {};
    }
    if (!wait) return {};

    if (!reportedWait) {
      reportedWait = true;
      if (observer) {
        const KeyedImageCacheEvent event = EventLocked(kKeyedImageWait, nullptr, 0);
        lock.unlock();
        DeliverEvents(*observer, {&event, 1});
        lock.lock();
        continue;
      }
    }
    WaitWithLongWaitNotice(
        lock, wake_, [&] { return pending_.find(key) == pending_.end(); },
        [&](std::int64_t waitedMs) { EmitLongWaitNotice("keyed_image_cache", KeyDigestHex(key), waitedMs); });
  }
}

bool KeyedImageCache::Insert(const std::string& key, const cv::Mat& image, std::uint64_t token,
                             std::string sourceLabel) {
  if (key.empty() || image.empty()) return false;
  const std::uint64_t bytes = ResidentImageBytes(image);
  EntryList dropped;  // destroyed after the lock is released
  std::vector<KeyedImageCacheEvent> events;
  std::unique_lock<std::mutex> lock(mutex_);
  const std::shared_ptr<const Observer> observer = observer_;

  if (token != generation_) {
    if (!observer) return false;
    const KeyedImageCacheEvent event = EventLocked(kKeyedImageDropStale, nullptr, 0);
    lock.unlock();
    DeliverEvents(*observer, {&event, 1});
    return false;
  }

  if (observer) events.reserve(entries_.size() + 1);
  const auto found = index_.find(key);
  if (found != index_.end()) {
    totalBytes_ = SatSub(totalBytes_, found->second->bytes);
    dropped.splice(dropped.end(), entries_, found->second);
    index_.erase(found);
  }
  entries_.push_back(Entry{key, image, std::move(sourceLabel), bytes});
  try {
    index_[key] = std::prev(entries_.end());
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  totalBytes_ = SatAdd(totalBytes_, bytes);

  EvictLocked(dropped, observer.get(), events);
  if (observer) events.push_back(EventLocked(kKeyedImageStore, &image, bytes));
  lock.unlock();
  if (observer) DeliverEvents(*observer, events);
  return true;
}

void KeyedImageCache::AbandonPending(const std::string& key, std::uint64_t token) {
  if (key.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(key);
    if (found != pending_.end() && found->second == token) pending_.erase(found);
  }
  wake_.notify_all();
}

KeyedImageCacheClearCounts KeyedImageCache::Clear() {
  KeyedImageCacheClearCounts counts;
  EntryList dropped;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    counts.entries = entries_.size();
    counts.pending = pending_.size();
    counts.totalBytes = totalBytes_;
    dropped.splice(dropped.end(), entries_);
    index_.clear();
    pending_.clear();
    totalBytes_ = 0;
  }
  wake_.notify_all();
  return counts;
}

void KeyedImageCache::SetByteBudget(std::uint64_t bytes) {
  EntryList dropped;  // destroyed after the lock is released
  std::vector<KeyedImageCacheEvent> events;
  std::unique_lock<std::mutex> lock(mutex_);
  const std::shared_ptr<const Observer> observer = observer_;
  if (observer) events.reserve(entries_.size() + 1);
  byteBudget_ = bytes < 2 ? 1 : bytes;
  EvictLocked(dropped, observer.get(), events);
  lock.unlock();
  if (observer) DeliverEvents(*observer, events);
}

std::uint64_t KeyedImageCache::EntryBytes(const std::string& key) const {
  if (key.empty()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(key);
  return found == index_.end() ? 0 : found->second->bytes;
}

std::uint64_t KeyedImageCache::EntryCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::uint64_t KeyedImageCache::TotalBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalBytes_;
}

}  // namespace vell
