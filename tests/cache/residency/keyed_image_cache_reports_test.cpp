#include "cache/residency/keyed_image_cache_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/diagnostics/structured_event_log.h"

namespace vell {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::vector<StructuredEvent> Deliver(const KeyedImageCache::Observer& observer,
                                     const std::vector<KeyedImageCacheEvent>& events) {
  EventCaptureScope capture;
  for (const auto& event : events) observer(event);
  capture.End();
  return std::move(capture.events());
}

// 3 MiB image of 1024 × 768, 4.5 MiB in the cache, two entries.
constexpr KeyedImageCacheEvent kEvent{0, 1024, 768, 3 * 1048576, 2, 4718592};

KeyedImageCacheEvent Kind(std::int32_t kind) {
  KeyedImageCacheEvent event = kEvent;
  event.kind = kind;
  return event;
}

TEST(KeyedImageCacheReportsTest, AnalysisDecodeCacheWritesEachKindsFields) {
  const auto events = Deliver(MakeAnalysisDecodeCacheObserver(),
                              {Kind(kKeyedImageHit), Kind(kKeyedImageWait), Kind(kKeyedImageStore),
                               Kind(kKeyedImageEvict), Kind(kKeyedImageDropStale)});
  ASSERT_EQ(events.size(), 5u);
  for (const auto& event : events) EXPECT_EQ(event.category, "analysis.decode_cache");
  const Fields sized = {{"w", "1024"}, {"h", "768"}, {"mb", "3.0"}, {"entries", "2"}, {"cache_mb", "4.5"}};
  Fields hit = {{"event", "hit"}};
  hit.insert(hit.end(), sized.begin(), sized.end());
  Fields store = {{"event", "store"}};
  store.insert(store.end(), sized.begin(), sized.end());
  EXPECT_EQ(events[0].fields, hit);
  EXPECT_EQ(events[1].fields, (Fields{{"event", "wait"}}));
  EXPECT_EQ(events[2].fields, store);
  EXPECT_EQ(events[3].fields, (Fields{{"event", "evict"}, {"mb", "3.0"}, {"entries", "2"}, {"cache_mb", "4.5"}}));
  EXPECT_EQ(events[4].fields, (Fields{{"event", "drop_stale"}}));
}

TEST(KeyedImageCacheReportsTest, ExportFullInputCacheWritesTheSameFieldsForEveryKind) {
  const auto events = Deliver(MakeExportFullInputCacheObserver(),
                              {Kind(kKeyedImageHit), Kind(kKeyedImageWait), Kind(kKeyedImageStore),
                               Kind(kKeyedImageEvict), Kind(kKeyedImageDropStale), Kind(99)});
  ASSERT_EQ(events.size(), 6u);
  const char* const names[] = {"hit", "wait", "store", "evict", "drop_stale", "drop_stale"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].category, "cache.export_full_input");
    EXPECT_EQ(events[i].fields, (Fields{{"event", names[i]},
                                        {"w", "1024"},
                                        {"h", "768"},
                                        {"mb", "3.0"},
                                        {"entries", "2"},
                                        {"resident_mb", "4.5"}}));
  }
}

TEST(KeyedImageCacheReportsTest, ExportClearIsReportedOnlyWhenSomethingWasDropped) {
  EventCaptureScope capture;
  ReportExportFullInputClear({0, 0, 0}, "frame_change");
  ReportExportFullInputClear({1, 0, 1572864}, nullptr);
  ReportExportFullInputClear({0, 1, 0}, "cancel");
  capture.End();
  ASSERT_EQ(capture.events().size(), 2u);
  EXPECT_EQ(capture.events()[0].fields, (Fields{{"event", "clear"},
                                                {"reason", "clear"},
                                                {"entries", "1"},
                                                {"inflight", "0"},
                                                {"released_mb", "1.5"}}));
  EXPECT_EQ(capture.events()[1].fields[1].second, "cancel");
}

TEST(KeyedImageCacheReportsTest, ExportCacheKeepsOneInputOfAtMostOnePointFiveGibibytes) {
  KeyedImageCache cache(kExportFullInputCacheBudget, kExportFullInputCacheEntryLimit);
  for (const char* key : {"frame 1", "frame 2"}) {
    bool producer = false;
    std::uint64_t token = 0;
    cache.FindOrAwait(key, &producer, &token, nullptr, false);
    ASSERT_TRUE(cache.Insert(key, cv::Mat(4, 4, CV_32FC3), token, "full_file"));
    cache.AbandonPending(key, token);
  }
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.EntryBytes("frame 2"), 4u * 4u * 12u);
}

}  // namespace
}  // namespace vell
