#include "cache/residency/keyed_image_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vell {
namespace {

using namespace std::chrono_literals;

// Events as the observer sees them; a test can wait for a kind to show up.
class ObservedEvents {
 public:
  KeyedImageCache::Observer Observer() {
    return [this](const KeyedImageCacheEvent& event) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  std::vector<KeyedImageCacheEvent> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::int32_t> Kinds() {
    std::vector<std::int32_t> kinds;
    for (const auto& event : All()) kinds.push_back(event.kind);
    return kinds;
  }
  bool WaitForKind(std::int32_t kind) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      for (const auto& event : events_) {
        if (event.kind == kind) return true;
      }
      return false;
    });
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyedImageCacheEvent> events_;
};

// One byte per pixel: the byte size is rows × cols.
cv::Mat Image(int rows, int cols, unsigned char value = 7) { return cv::Mat(rows, cols, CV_8UC1, cv::Scalar(value)); }

struct Claim {
  bool producer = false;
  std::uint64_t token = 0;
};

Claim Miss(KeyedImageCache& cache, const std::string& key) {
  Claim claim;
  const cv::Mat image = cache.FindOrAwait(key, &claim.producer, &claim.token, nullptr, false);
  EXPECT_TRUE(image.empty());
  return claim;
}

void Put(KeyedImageCache& cache, const std::string& key, const cv::Mat& image) {
  const Claim claim = Miss(cache, key);
  ASSERT_TRUE(claim.producer) << key;
  EXPECT_TRUE(cache.Insert(key, image, claim.token, "disk"));
  cache.AbandonPending(key, claim.token);
}

TEST(KeyedImageCacheTest, EmptyKeyAndEmptyImageAreRefusedQuietly) {
  ObservedEvents observed;
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
  bool producer = true;
  std::uint64_t token = 9;
  std::string label = "stale";
  EXPECT_TRUE(cache.FindOrAwait("", &producer, &token, &label, true).empty());
  EXPECT_FALSE(producer);
  EXPECT_EQ(token, 0u);
  EXPECT_TRUE(label.empty());
  EXPECT_FALSE(cache.Insert("", Image(2, 2), 0, "disk"));
  cache.AbandonPending("", 0);
  EXPECT_EQ(cache.EntryBytes(""), 0u);

  Put(cache, "k", Image(2, 3));
  const Claim again = Miss(cache, "x");
  EXPECT_FALSE(cache.Insert("k", cv::Mat(), again.token, "disk"));
  EXPECT_EQ(cache.EntryBytes("k"), 6u);
  EXPECT_EQ(observed.Kinds(), (std::vector<std::int32_t>{kKeyedImageStore}));
}

TEST(KeyedImageCacheTest, HitSharesPixelsAndReturnsTheSourceLabel) {
  ObservedEvents observed;
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
  const Claim claim = Miss(cache, "frame|shadows");
  ASSERT_TRUE(claim.producer);
  EXPECT_EQ(claim.token, 0u);  // generation 0 before any Clear
  const cv::Mat produced = Image(4, 5);
  ASSERT_TRUE(cache.Insert("frame|shadows", produced, claim.token, "source_blob"));
  cache.AbandonPending("frame|shadows", claim.token);

  bool producer = true;
  std::string label;
  const cv::Mat hit = cache.FindOrAwait("frame|shadows", &producer, nullptr, &label, false);
  EXPECT_FALSE(producer);
  EXPECT_EQ(label, "source_blob");
  EXPECT_EQ(hit.data, produced.data);
  const auto events = observed.All();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, kKeyedImageHit);
  EXPECT_EQ(events[1].width, 5);
  EXPECT_EQ(events[1].height, 4);
  EXPECT_EQ(events[1].bytes, 20u);
  EXPECT_EQ(events[1].entries, 1u);
  EXPECT_EQ(events[1].totalBytes, 20u);
}

TEST(KeyedImageCacheTest, SecondCallerWaitsOnceAndGetsTheProducersImage) {
  ObservedEvents observed;
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
  const Claim claim = Miss(cache, "k");
  ASSERT_TRUE(claim.producer);

  auto waiter = std::async(std::launch::async, [&] {
    bool producer = true;
    cv::Mat image = cache.FindOrAwait("k", &producer, nullptr, nullptr, true);
    EXPECT_FALSE(producer);
    return image;
  });
  ASSERT_TRUE(observed.WaitForKind(kKeyedImageWait));
  const cv::Mat produced = Image(3, 3);
  ASSERT_TRUE(cache.Insert("k", produced, claim.token, "disk"));
  cache.AbandonPending("k", claim.token);
  const cv::Mat got = waiter.get();
  EXPECT_EQ(got.data, produced.data);
  EXPECT_EQ(observed.Kinds(), (std::vector<std::int32_t>{kKeyedImageWait, kKeyedImageStore, kKeyedImageHit}));
  const auto events = observed.All();
  EXPECT_EQ(events[0].bytes, 0u);
  EXPECT_EQ(events[0].width, 0);
}

TEST(KeyedImageCacheTest, WithoutWaitingAnInFlightKeyGivesNothingAndNoEvent) {
  ObservedEvents observed;
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
  const Claim first = Miss(cache, "k");
  ASSERT_TRUE(first.producer);
  const Claim second = Miss(cache, "k");
  EXPECT_FALSE(second.producer);
  EXPECT_EQ(second.token, 0u);
  EXPECT_TRUE(observed.All().empty());
}

// Leaving without an insert, by return or by exception, hands the key to a
// waiter, which becomes the producer itself.
TEST(KeyedImageCacheTest, WaiterBecomesTheProducerWhenTheProducerLeavesEmptyHanded) {
  for (const bool throws : {false, true}) {
    ObservedEvents observed;
    KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
    std::promise<void> registered;
    std::promise<void> release;
    auto producer = std::async(std::launch::async, [&] {
      bool isProducer = false;
      std::uint64_t token = 0;
      cache.FindOrAwait("k", &isProducer, &token, nullptr, true);
      registered.set_value();
      if (!isProducer) return;
      KeyedImageProducerGuard guard(cache, "k", token);
      release.get_future().wait();
      if (throws) throw std::runtime_error("decode failed");
    });
    registered.get_future().wait();
    auto waiter = std::async(std::launch::async, [&] {
      Claim claim;
      cache.FindOrAwait("k", &claim.producer, &claim.token, nullptr, true);
      return claim;
    });
    ASSERT_TRUE(observed.WaitForKind(kKeyedImageWait));
    release.set_value();
    if (throws) {
      EXPECT_THROW(producer.get(), std::runtime_error);
    } else {
      producer.get();
    }
    const Claim taken = waiter.get();
    EXPECT_TRUE(taken.producer) << "throws=" << throws;
    EXPECT_EQ(taken.token, 0u);
    EXPECT_TRUE(cache.Insert("k", Image(1, 1), taken.token, "disk"));
    cache.AbandonPending("k", taken.token);
  }
}

TEST(KeyedImageCacheTest, ClearMakesTheOldProducersInsertStale) {
  ObservedEvents observed;
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
  Put(cache, "resident", Image(2, 5));
  const Claim old = Miss(cache, "k");
  ASSERT_TRUE(old.producer);

  const KeyedImageCacheClearCounts counts = cache.Clear();
  EXPECT_EQ(counts.entries, 1u);
  EXPECT_EQ(counts.pending, 1u);
  EXPECT_EQ(counts.totalBytes, 10u);

  // A new producer of the same key after the clear.
  const Claim fresh = Miss(cache, "k");
  ASSERT_TRUE(fresh.producer);
  EXPECT_EQ(fresh.token, 1u);

  observed.Reset();
  EXPECT_FALSE(cache.Insert("k", Image(3, 3), old.token, "disk"));
  const auto events = observed.All();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kKeyedImageDropStale);
  EXPECT_EQ(events[0].entries, 0u);
  // The old producer's release leaves the new mark alone.
  cache.AbandonPending("k", old.token);
  EXPECT_FALSE(Miss(cache, "k").producer);
  cache.AbandonPending("k", fresh.token);
  EXPECT_TRUE(Miss(cache, "k").producer);
}

TEST(KeyedImageCacheTest, ClearWakesWaitersAndOneBecomesTheProducer) {
  ObservedEvents observed;
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
  const Claim old = Miss(cache, "k");
  ASSERT_TRUE(old.producer);
  auto waiter = std::async(std::launch::async, [&] {
    Claim claim;
    cache.FindOrAwait("k", &claim.producer, &claim.token, nullptr, true);
    return claim;
  });
  ASSERT_TRUE(observed.WaitForKind(kKeyedImageWait));
  cache.Clear();
  const Claim taken = waiter.get();
  EXPECT_TRUE(taken.producer);
  EXPECT_EQ(taken.token, 1u);
}

TEST(KeyedImageCacheTest, EntryLimitOneEvictsBeforeItStores) {
  ObservedEvents observed;
  KeyedImageCache cache(1610612736, 1, observed.Observer());
  Put(cache, "frame 1", Image(10, 10));
  observed.Reset();
  Put(cache, "frame 2", Image(20, 10));
  const auto events = observed.All();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, kKeyedImageEvict);
  EXPECT_EQ(events[0].bytes, 100u);
  EXPECT_EQ(events[0].entries, 1u);  // after the removal, with the new entry in
  EXPECT_EQ(events[0].totalBytes, 200u);
  EXPECT_EQ(events[1].kind, kKeyedImageStore);
  EXPECT_EQ(events[1].bytes, 200u);
  EXPECT_EQ(events[1].entries, 1u);
  EXPECT_EQ(events[1].totalBytes, 200u);
  EXPECT_EQ(cache.EntryBytes("frame 1"), 0u);
}

TEST(KeyedImageCacheTest, AnOversizedImageStaysAloneUntilTheNextInsert) {
  KeyedImageCache cache(100, KeyedImageCache::kNoEntryLimit);
  Put(cache, "small", Image(5, 5));
  Put(cache, "huge", Image(50, 50));
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.EntryBytes("huge"), 2500u);
  Put(cache, "next", Image(2, 2));
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.EntryBytes("huge"), 0u);
  EXPECT_EQ(cache.EntryBytes("next"), 4u);
}

TEST(KeyedImageCacheTest, ZeroBudgetKeepsOnlyTheMostRecentlyUsedEntry) {
  ObservedEvents observed;
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit, observed.Observer());
  Put(cache, "a", Image(1, 10));
  Put(cache, "b", Image(1, 20));
  Put(cache, "c", Image(1, 30));
  // A hit on "a" makes it the most recently used.
  EXPECT_FALSE(cache.FindOrAwait("a", nullptr, nullptr, nullptr, false).empty());
  observed.Reset();
  cache.SetByteBudget(0);
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.EntryBytes("a"), 10u);
  const auto events = observed.All();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, kKeyedImageEvict);
  EXPECT_EQ(events[0].bytes, 20u);  // "b" was least recently used
  EXPECT_EQ(events[1].bytes, 30u);
  EXPECT_EQ(events[1].totalBytes, 10u);
  // The budget is now 1 byte: any new key pushes "a" out.
  Put(cache, "d", Image(1, 1));
  EXPECT_EQ(cache.EntryBytes("a"), 0u);
}

TEST(KeyedImageCacheTest, AHitProtectsAnEntryFromTheNextEviction) {
  KeyedImageCache cache(30, KeyedImageCache::kNoEntryLimit);
  Put(cache, "a", Image(1, 10));
  Put(cache, "b", Image(1, 10));
  Put(cache, "c", Image(1, 10));
  EXPECT_FALSE(cache.FindOrAwait("a", nullptr, nullptr, nullptr, false).empty());
  Put(cache, "d", Image(1, 10));
  EXPECT_EQ(cache.EntryBytes("a"), 10u);
  EXPECT_EQ(cache.EntryBytes("b"), 0u);
  EXPECT_EQ(cache.TotalBytes(), 30u);
}

TEST(KeyedImageCacheTest, ReinsertingAKeyReplacesItsBytes) {
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit);
  Put(cache, "k", Image(1, 10));
  Put(cache, "other", Image(1, 1));
  const Claim claim = Miss(cache, "x");
  ASSERT_TRUE(cache.Insert("k", Image(1, 40), claim.token, "full_file"));
  EXPECT_EQ(cache.EntryCount(), 2u);
  EXPECT_EQ(cache.TotalBytes(), 41u);
  std::string label;
  cache.FindOrAwait("k", nullptr, nullptr, &label, false);
  EXPECT_EQ(label, "full_file");
}

TEST(KeyedImageCacheTest, AThrowingObserverDoesNotStopDeliveryOrTheCaller) {
  int seen = 0;
  KeyedImageCache cache(15, KeyedImageCache::kNoEntryLimit, [&](const KeyedImageCacheEvent&) {
    ++seen;
    throw std::runtime_error("observer failed");
  });
  Put(cache, "a", Image(1, 10));
  Put(cache, "b", Image(1, 10));  // evict + store
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(cache.EntryBytes("b"), 10u);
}

TEST(KeyedImageCacheTest, ObserverMayCallBackIntoTheCache) {
  KeyedImageCache cache(1000, KeyedImageCache::kNoEntryLimit);
  std::uint64_t seenEntries = 0;
  cache.SetObserver([&](const KeyedImageCacheEvent& event) {
    if (event.kind == kKeyedImageStore) seenEntries = cache.EntryCount();
  });
  Put(cache, "a", Image(1, 10));
  EXPECT_EQ(seenEntries, 1u);
}

}  // namespace
}  // namespace vell
