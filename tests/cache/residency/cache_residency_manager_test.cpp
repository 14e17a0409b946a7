#include "cache/residency/cache_residency_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cache/residency/long_wait_notice.h"
#include "foundation/hashing/key_digest.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "tests/cache/residency/cache_event_recorder.h"
#include "tests/cache/residency/residency_test_access.h"

namespace vell {
namespace {

using namespace std::chrono_literals;
using testing::CacheEventRecorder;
using testing::FieldOf;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t kMiB = 1024 * 1024;

CacheResidencyConfig Config(std::uint64_t entryLimit, std::shared_ptr<MemoryBudget> budget = nullptr,
                            std::string domain = "display_rgb8") {
  return CacheResidencyConfig{std::string("cache.preview"), std::move(domain),          entryLimit,
                              ResidencySpillFormat::kPngRgb8, ResidencyWriteMode::kWriteBack, std::string("3"),
                              std::move(budget)};
}

// Three bytes per pixel.
cv::Mat Image(int rows, int cols) { return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(1, 2, 3)); }

std::string Digest(const std::string& key) { return KeyDigestHex(key); }

struct Claim {
  bool claimed = false;
  std::uint64_t token = 0;
  std::int32_t outcome = -1;
  cv::Mat image;
};

Claim Find(CacheResidencyManager& manager, const std::string& key, bool wait = false,
           std::int64_t deadline = kNoResidencyDeadline, const CacheResidencyManager::CancelCheck& cancel = {},
           std::uint64_t sizeRange = 0, bool checkSize = false) {
  Claim claim;
  claim.image = manager.FindOrClaim(key, wait, &claim.claimed, &claim.token, deadline, cancel, &claim.outcome, 0,
                                    sizeRange, checkSize);
  return claim;
}

void Put(CacheResidencyManager& manager, const std::string& key, const cv::Mat& image) {
  const Claim claim = Find(manager, key);
  ASSERT_TRUE(claim.claimed) << key;
  ResidencyClaimGuard guard(manager, key, claim.token);
  ASSERT_EQ(manager.Store(key, image, claim.token), kStoreStored);
}

// Events of one manager written on this thread while the capture lives.
class Captured {
 public:
  std::vector<StructuredEvent> Take() {
    scope_.End();
    return std::move(scope_.events());
  }

 private:
  EventCaptureScope scope_;
};

std::vector<std::string> Names(const std::vector<StructuredEvent>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(FieldOf(event, "event"));
  return names;
}

TEST(CacheResidencyManagerTest, ClaimStoreAndHitWriteTheirFieldsInOrder) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  Captured captured;
  const Claim claim = Find(manager, "frame 1");
  ASSERT_TRUE(claim.claimed);
  EXPECT_EQ(claim.token, 1u);  // generation 1 at construction
  EXPECT_EQ(claim.outcome, kResidencyWaitNone);
  const cv::Mat image = Image(1024, 512);  // 1.5 MiB
  EXPECT_EQ(manager.Store("frame 1", image, claim.token), kStoreStored);
  manager.ReleaseClaim("frame 1", claim.token);
  const Claim hit = Find(manager, "frame 1");
  EXPECT_FALSE(hit.claimed);
  EXPECT_EQ(hit.image.data, image.data);

  const auto events = captured.Take();
  ASSERT_EQ(events.size(), 3u);
  const std::string digest = Digest("frame 1");
  EXPECT_EQ(events[0].category, "cache.preview");
  EXPECT_EQ(events[0].fields, (Fields{{"event", "miss"}, {"cache_domain", "display_rgb8"}, {"key_digest", digest}}));
  const Fields sized = {{"cache_domain", "display_rgb8"}, {"key_digest", digest}, {"w", "512"}, {"h", "1024"},
                        {"mb", "1.5"},                    {"entries", "1"},      {"cache_mb", "1.5"}};
  Fields store = {{"event", "store"}};
  store.insert(store.end(), sized.begin(), sized.end());
  Fields hitFields = {{"event", "hit"}};
  hitFields.insert(hitFields.end(), sized.begin(), sized.end());
  EXPECT_EQ(events[1].fields, store);
  EXPECT_EQ(events[2].fields, hitFields);
  EXPECT_EQ(manager.CacheBytes(), 1536u * 1024u);
}

TEST(CacheResidencyManagerTest, EmptyKeysReturnAtOnceWithoutEvents) {
  CacheResidencyManager manager(Config(128), 100);
  Captured captured;
  const Claim claim = Find(manager, "", true);
  EXPECT_FALSE(claim.claimed);
  EXPECT_EQ(claim.outcome, kResidencyWaitNone);
  EXPECT_TRUE(manager.Peek("").empty());
  EXPECT_TRUE(manager.PeekDomain("", nullptr, 0, 0, false, nullptr).empty());
  EXPECT_TRUE(manager.PeekTransient("", 0).image.empty());
  EXPECT_TRUE(captured.Take().empty());
}

TEST(CacheResidencyManagerTest, StoreRefusesEmptyInputAndStaleTokens) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  const Claim claim = Find(manager, "k");
  ASSERT_TRUE(claim.claimed);
  EXPECT_EQ(manager.Store("k", cv::Mat(), claim.token), kStoreRefusedEmpty);
  EXPECT_EQ(manager.Store("", Image(1, 1), claim.token), kStoreRefusedEmpty);

  manager.ClearDomain("main_invalidate");
  Captured captured;
  EXPECT_EQ(manager.Store("k", Image(2, 2), claim.token), kStoreRefusedStale);
  const auto events = captured.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields,
            (Fields{{"event", "drop_stale"}, {"cache_domain", "display_rgb8"}, {"key_digest", Digest("k")}}));
  EXPECT_EQ(manager.EntryCount(), 0u);
  // The stale claim is gone with the clear: the key can be claimed afresh.
  const Claim fresh = Find(manager, "k");
  EXPECT_TRUE(fresh.claimed);
  EXPECT_EQ(fresh.token, 2u);
}

TEST(CacheResidencyManagerTest, StoringAResidentKeyReplacesItWithoutAnEviction) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  Put(manager, "k", Image(10, 10));
  Put(manager, "other", Image(1, 1));
  Captured captured;
  const Claim claim = Find(manager, "fresh");
  ASSERT_EQ(manager.Store("k", Image(20, 10), claim.token), kStoreStored);
  EXPECT_EQ(Names(captured.Take()), (std::vector<std::string>{"miss", "store"}));
  EXPECT_EQ(manager.EntryCount(), 3u - 1u);
  EXPECT_EQ(manager.CacheBytes(), 600u + 3u);
}

TEST(CacheResidencyManagerTest, TrimEvictsLeastRecentlyUsedAndKeepsAnOversizedNewestEntry) {
  CacheResidencyManager manager(Config(2), 1000);
  Put(manager, "a", Image(10, 10));  // 300 bytes
  Put(manager, "b", Image(10, 10));
  EXPECT_FALSE(Find(manager, "a").image.empty());  // "b" is now least recently used
  Captured captured;
  Put(manager, "c", Image(10, 10));  // entry limit 2
  const auto events = captured.Take();
  ASSERT_EQ(Names(events), (std::vector<std::string>{"miss", "evict", "store"}));
  EXPECT_EQ(events[1].fields, (Fields{{"event", "evict"},
                                      {"cache_domain", "display_rgb8"},
                                      {"key_digest", Digest("b")},
                                      {"entries", "2"},
                                      {"cache_mb", "0.0"}}));

  Put(manager, "huge", Image(100, 100));  // 30,000 bytes against a budget of 1,000
  EXPECT_EQ(manager.EntryCount(), 1u);
  EXPECT_FALSE(manager.Peek("huge").empty());
  Put(manager, "next", Image(1, 1));
  EXPECT_EQ(manager.EntryCount(), 1u);
  EXPECT_TRUE(manager.Peek("huge").empty());
}

TEST(CacheResidencyManagerTest, BudgetUpdateTrimsWithItsReason) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  Put(manager, "a", Image(1, 1));
  Put(manager, "b", Image(1, 1));
  Put(manager, "c", Image(1, 1));
  Captured captured;
  manager.SetByteBudget(0);
  const auto events = captured.Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fields, (Fields{{"event", "evict"},
                                      {"reason", "budget_update"},
                                      {"cache_domain", "display_rgb8"},
                                      {"key_digest", Digest("a")},
                                      {"entries", "2"},
                                      {"cache_mb", "0.0"}}));
  EXPECT_EQ(FieldOf(events[1], "key_digest"), Digest("b"));
  EXPECT_EQ(manager.EntryCount(), 1u);
  EXPECT_FALSE(manager.Peek("c").empty());
}

TEST(CacheResidencyManagerTest, ClearDropsEntriesAndClaimsAndReportsCountsBefore) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  Put(manager, "a", Image(1, 1));
  Put(manager, "b", Image(1, 1));
  const Claim pending = Find(manager, "c");
  ASSERT_TRUE(pending.claimed);
  Captured captured;
  manager.ClearDomain(nullptr);
  manager.ClearDomain("decode_cache_clear");
  const auto events = captured.Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fields, (Fields{{"event", "clear"},
                                      {"reason", ""},
                                      {"cache_domain", "display_rgb8"},
                                      {"entries", "2"},
                                      {"inflight", "1"}}));
  EXPECT_EQ(FieldOf(events[1], "reason"), "decode_cache_clear");
  EXPECT_EQ(FieldOf(events[1], "entries"), "0");
  EXPECT_EQ(FieldOf(events[1], "inflight"), "0");
  EXPECT_EQ(manager.CacheBytes(), 0u);
}

TEST(CacheResidencyManagerTest, PeekNeverWaitsOrClaims) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  Put(manager, "resident", Image(2, 4));
  const Claim inflight = Find(manager, "inflight");
  ASSERT_TRUE(inflight.claimed);
  Captured captured;
  EXPECT_FALSE(manager.Peek("resident").empty());
  EXPECT_TRUE(manager.Peek("inflight").empty());  // claimed elsewhere: returns at once
  EXPECT_TRUE(manager.Peek("absent").empty());
  const auto events = captured.Take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].fields, (Fields{{"event", "peek_hit"},
                                      {"source", "ram"},
                                      {"residency", "resident_only"},
                                      {"cache_domain", "display_rgb8"},
                                      {"key_digest", Digest("resident")},
                                      {"w", "4"},
                                      {"h", "2"},
                                      {"mb", "0.0"},
                                      {"entries", "1"},
                                      {"cache_mb", "0.0"}}));
  const Fields skip = {{"event", "peek_skip"},       {"source", "ram"},
                       {"residency", "resident_only"}, {"reason", "inflight"},
                       {"cache_domain", "display_rgb8"}, {"key_digest", Digest("inflight")}};
  EXPECT_EQ(events[1].fields, skip);
  EXPECT_EQ(FieldOf(events[2], "event"), "peek_miss");
  EXPECT_EQ(FieldOf(events[2], "reason"), "not_resident");
  // Peek did not claim: the absent key is still free.
  EXPECT_TRUE(Find(manager, "absent").claimed);
}

TEST(CacheResidencyManagerTest, PeekDomainAndTransientWithoutADiskTier) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  Put(manager, "resident", Image(2, 4));
  const Claim inflight = Find(manager, "inflight");
  Captured captured;
  bool refused = true;
  std::uint64_t extent = 99;
  EXPECT_FALSE(manager.PeekDomain("resident", &refused, 0, 0, false, &extent).empty());
  EXPECT_FALSE(refused);
  EXPECT_EQ(extent, 0u);
  EXPECT_TRUE(manager.PeekDomain("inflight", &refused, 0, 0, false, &extent).empty());
  EXPECT_TRUE(manager.PeekDomain("absent", &refused, 0, 0, false, &extent).empty());
  const TransientPeekResult transient = manager.PeekTransient("resident", 0);
  EXPECT_FALSE(transient.image.empty());
  EXPECT_FALSE(transient.lease.has_value());
  EXPECT_TRUE(manager.PeekTransient("absent", 0).image.empty());
  const auto events = captured.Take();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(FieldOf(events[0], "source"), "ram");
  EXPECT_EQ(FieldOf(events[0], "residency"), "<missing>");
  EXPECT_EQ(events[1].fields, (Fields{{"event", "peek_skip"},
                                      {"reason", "inflight"},
                                      {"cache_domain", "display_rgb8"},
                                      {"key_digest", Digest("inflight")}}));
  EXPECT_EQ(events[2].fields,
            (Fields{{"event", "peek_miss"}, {"cache_domain", "display_rgb8"}, {"key_digest", Digest("absent")}}));
  EXPECT_EQ(FieldOf(events[3], "event"), "peek_hit");
  EXPECT_EQ(FieldOf(events[4], "event"), "peek_miss");
}

// Long edge range: FindOrClaim drops an image outside it and claims the
// key; PeekDomain keeps it resident and reports its size.
TEST(CacheResidencyManagerTest, SizeRangeDropsForFindAndReportsForPeek) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  Put(manager, "k", Image(30, 60));  // long edge 60
  const std::uint64_t range = MakeResidencySizeRange(100, 200);
  std::uint64_t extent = 0;
  Captured captured;
  EXPECT_TRUE(manager.PeekDomain("k", nullptr, 0, range, true, &extent).empty());
  EXPECT_EQ(extent, MakeResidencyExtent(60, 30));
  EXPECT_EQ(manager.EntryCount(), 1u);
  EXPECT_TRUE(captured.Take().empty());

  // Inside the range (and without the check) it is a hit.
  EXPECT_FALSE(Find(manager, "k", false, kNoResidencyDeadline, {}, MakeResidencySizeRange(60, 60), true)
                   .image.empty());
  EXPECT_FALSE(Find(manager, "k", false, kNoResidencyDeadline, {}, range, false).image.empty());

  Captured second;
  const Claim claim = Find(manager, "k", false, kNoResidencyDeadline, {}, range, true);
  EXPECT_TRUE(claim.image.empty());
  EXPECT_TRUE(claim.claimed);
  EXPECT_EQ(manager.EntryCount(), 0u);
  EXPECT_EQ(Names(second.Take()), (std::vector<std::string>{"miss"}));
}

TEST(CacheResidencyManagerTest, InFlightWithoutWaitingGivesOutcomeOne) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  const Claim owner = Find(manager, "k");
  ASSERT_TRUE(owner.claimed);
  Captured captured;
  const Claim other = Find(manager, "k");
  EXPECT_FALSE(other.claimed);
  EXPECT_EQ(other.token, 0u);
  EXPECT_EQ(other.outcome, kResidencyWaitInflight);
  const auto events = captured.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields, (Fields{{"event", "skip"},
                                      {"reason", "inflight"},
                                      {"cache_domain", "display_rgb8"},
                                      {"key_digest", Digest("k")}}));
}

TEST(CacheResidencyManagerTest, DeadlineAlreadyPassedGivesOutcomeThreeAtTheFirstWait) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  const Claim owner = Find(manager, "k");
  Captured captured;
  const Claim late = Find(manager, "k", true, ResidencyDeadlineAfter(0ns));
  EXPECT_FALSE(late.claimed);
  EXPECT_EQ(late.outcome, kResidencyWaitDeadlinePassed);
  EXPECT_EQ(Names(captured.Take()), (std::vector<std::string>{"wait"}));
}

TEST(CacheResidencyManagerTest, DeadlineEndsAWaitForAClaimThatStays) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  const Claim owner = Find(manager, "k");
  const auto start = std::chrono::steady_clock::now();
  const Claim late = Find(manager, "k", true, ResidencyDeadlineAfter(150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(late.outcome, kResidencyWaitDeadlinePassed);
}

TEST(CacheResidencyManagerTest, CancelCheckIsPolledWhileWaitingAndEndsTheWait) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  const Claim owner = Find(manager, "k");
  std::atomic<int> polls{0};
  const auto start = std::chrono::steady_clock::now();
  const Claim cancelled = Find(manager, "k", true, kNoResidencyDeadline, [&] { return ++polls >= 3; });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(cancelled.outcome, kResidencyWaitCancelled);
  EXPECT_FALSE(cancelled.claimed);
  EXPECT_EQ(polls.load(), 3);
  // Two sleeps of about 100 ms between the three polls.
  EXPECT_GE(waited, 190ms);
}

TEST(CacheResidencyManagerTest, WaiterRecordsWaitOnceAndHitsAfterTheProducerStores) {
  CacheEventRecorder::Instance().Reset();
  CacheResidencyManager manager(Config(128, nullptr, "waiter_hits"), 100 * kMiB);
  const Claim owner = Find(manager, "k");
  ASSERT_TRUE(owner.claimed);
  auto waiter = std::async(std::launch::async, [&] { return Find(manager, "k", true); });
  ASSERT_TRUE(CacheEventRecorder::Instance().WaitFor("cache.preview", "wait"));
  const cv::Mat image = Image(3, 3);
  ASSERT_EQ(manager.Store("k", image, owner.token), kStoreStored);
  // Store alone does not wake the waiter; the release does.
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  manager.ReleaseClaim("k", owner.token);
  const Claim got = waiter.get();
  EXPECT_EQ(got.image.data, image.data);
  EXPECT_FALSE(got.claimed);
  std::vector<std::string> names;
  for (const auto& event : CacheEventRecorder::Instance().Of("cache.preview")) {
    if (FieldOf(event, "cache_domain") == "waiter_hits") names.push_back(FieldOf(event, "event"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"miss", "wait", "store", "hit"}));
}

TEST(CacheResidencyManagerTest, WaiterBecomesTheProducerWhenTheProducerThrows) {
  CacheEventRecorder::Instance().Reset();
  CacheResidencyManager manager(Config(128, nullptr, "producer_throws"), 100 * kMiB);
  std::promise<void> claimed;
  std::promise<void> fail;
  auto producer = std::async(std::launch::async, [&] {
    const Claim claim = Find(manager, "k");
    claimed.set_value();
    if (!claim.claimed) return;
    ResidencyClaimGuard guard(manager, "k", claim.token);
    fail.get_future().wait();
    throw std::runtime_error("render failed");
  });
  claimed.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return Find(manager, "k", true); });
  ASSERT_TRUE(CacheEventRecorder::Instance().WaitFor("cache.preview", "wait"));
  fail.set_value();
  EXPECT_THROW(producer.get(), std::runtime_error);
  const Claim taken = waiter.get();
  EXPECT_TRUE(taken.claimed);
  EXPECT_EQ(taken.token, 1u);
  EXPECT_TRUE(taken.image.empty());
}

TEST(CacheResidencyManagerTest, ClearWakesEveryWaiterOfAStaleClaim) {
  CacheResidencyManager manager(Config(128, nullptr, "clear_wakes"), 100 * kMiB);
  const Claim stale = Find(manager, "k");  // never released
  ASSERT_TRUE(stale.claimed);
  CacheEventRecorder::Instance().Reset();
  std::vector<std::future<Claim>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      Claim claim = Find(manager, "k", true);
      if (claim.claimed) {
        ResidencyClaimGuard guard(manager, "k", claim.token);
        EXPECT_EQ(manager.Store("k", Image(1, 1), claim.token), kStoreStored);
      }
      return claim;
    }));
  }
  // All three are waiting before the clear.
  for (;;) {
    int waiting = 0;
    for (const auto& event : CacheEventRecorder::Instance().Of("cache.preview")) {
      waiting += FieldOf(event, "cache_domain") == "clear_wakes" && FieldOf(event, "event") == "wait";
    }
    if (waiting == 3) break;
    std::this_thread::sleep_for(5ms);
  }
  manager.ClearDomain("main_invalidate");
  int producers = 0;
  int hits = 0;
  for (auto& waiter : waiters) {
    const Claim claim = waiter.get();
    producers += claim.claimed;
    hits += !claim.image.empty();
  }
  EXPECT_EQ(producers, 1);
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(manager.Store("k", Image(1, 1), stale.token), kStoreRefusedStale);
}

TEST(CacheResidencyManagerTest, AStaleReleaseLeavesTheNewClaimAlone) {
  CacheResidencyManager manager(Config(128), 100 * kMiB);
  const Claim old = Find(manager, "k");
  manager.ClearDomain("x");
  const Claim fresh = Find(manager, "k");
  ASSERT_TRUE(fresh.claimed);
  manager.ReleaseClaim("k", old.token);
  EXPECT_EQ(Find(manager, "k").outcome, kResidencyWaitInflight);
  manager.ReleaseClaim("k", fresh.token);
  EXPECT_TRUE(Find(manager, "k").claimed);
}

TEST(CacheResidencyManagerTest, AnUnboundedWaitIsReportedWhenItLasts) {
  SetLongWaitNoticeInterval(50ms);
  CacheEventRecorder::Instance().Reset();
  CacheResidencyManager manager(Config(128, nullptr, "long_wait"), 100 * kMiB);
  const Claim owner = Find(manager, "k");
  auto waiter = std::async(std::launch::async, [&] { return Find(manager, "k", true); });
  ASSERT_TRUE(CacheEventRecorder::Instance().WaitFor("cache.wait", "long_wait"));
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  manager.ReleaseClaim("k", owner.token);
  EXPECT_TRUE(waiter.get().claimed);
  const auto notices = CacheEventRecorder::Instance().Of("cache.wait");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(FieldOf(notices[0], "waiter"), "long_wait");
  EXPECT_EQ(FieldOf(notices[0], "key_digest"), Digest("k"));
  SetLongWaitNoticeInterval(kDefaultLongWaitNotice);
}

class ReclaimTest : public ::testing::Test {
 protected:
  // A restore's lease: a provisional booking the size of the image.
  std::optional<MemoryLease> RestoreLease(std::uint64_t bytes) {
    MemoryRequest request;
    request.tier = 1;
    request.bytes = bytes;
    return budget_->TryAdmit(0, request);
  }

  std::shared_ptr<MemoryBudget> budget_ = std::make_shared<MemoryBudget>(
      1000 * kMiB, std::array<std::uint64_t, kMemoryTierCount>{1000 * kMiB, 1000 * kMiB, 1000 * kMiB, 1000 * kMiB});
  CacheResidencyManager manager_{Config(128, budget_), 100 * kMiB};
};

TEST_F(ReclaimTest, SkipsImagesHeldByACallerAndEntriesWithoutALease) {
  CacheResidencyManagerTestAccess::InsertRestored(manager_, "leased 1", Image(10, 10), RestoreLease(300));
  Put(manager_, "stored", Image(10, 10));  // no lease
  cv::Mat held = Image(10, 10);
  CacheResidencyManagerTestAccess::InsertRestored(manager_, "held", held, RestoreLease(300));
  CacheResidencyManagerTestAccess::InsertRestored(manager_, "leased 2", Image(10, 10), RestoreLease(300));
  // Over foreign memory: no reference count, never reclaimable.
  static unsigned char foreign[300];
  CacheResidencyManagerTestAccess::InsertRestored(manager_, "foreign", cv::Mat(10, 10, CV_8UC3, foreign),
                                                  RestoreLease(300));
  EXPECT_EQ(budget_->Snapshot().tierUsed[0], 1200u);  // committed to the images' sizes

  Captured captured;
  EXPECT_EQ(manager_.ReclaimBytes(0), 0u);
  EXPECT_EQ(manager_.ReclaimBytes(1), 300u);  // stops at the first that covers it
  EXPECT_TRUE(manager_.Peek("leased 1").empty());
  EXPECT_FALSE(manager_.Peek("leased 2").empty());
  {
    // While a caller holds a copy, the entry is not reclaimable.
    const cv::Mat copy = manager_.Peek("leased 2");
    EXPECT_EQ(manager_.ReclaimBytes(1000), 0u);
  }
  EXPECT_EQ(manager_.ReclaimBytes(1000), 300u);
  held.release();
  EXPECT_EQ(manager_.ReclaimBytes(1000), 300u);
  EXPECT_EQ(manager_.EntryCount(), 2u);  // "stored" and "foreign" stay
  EXPECT_EQ(manager_.ReclaimBytes(1000), 0u);
  EXPECT_EQ(budget_->Snapshot().tierUsed[0], 300u);  // only the foreign entry's lease
  for (const auto& event : captured.Take()) EXPECT_NE(FieldOf(event, "event"), "evict");
}

TEST_F(ReclaimTest, OnlyPngDomainsWithABudgetKeepARestoresLease) {
  CacheResidencyConfig npy = Config(128, budget_);
  npy.spillFormat = ResidencySpillFormat::kNpyFloat32;  // restores of NumPy domains are not metered
  CacheResidencyManager npyManager(npy, 100 * kMiB);
  CacheResidencyManagerTestAccess::InsertRestored(npyManager, "k", Image(10, 10), RestoreLease(300));
  EXPECT_EQ(budget_->Snapshot().reserved, 0u);
  EXPECT_EQ(npyManager.ReclaimBytes(1000), 0u);

  // A lease smaller than the image cannot be committed to it.
  CacheResidencyManagerTestAccess::InsertRestored(manager_, "k", Image(10, 10), RestoreLease(100));
  EXPECT_EQ(budget_->Snapshot().reserved, 0u);
  EXPECT_EQ(manager_.ReclaimBytes(1000), 0u);

  CacheResidencyManagerTestAccess::InsertRestored(manager_, "k", Image(10, 10), RestoreLease(1000));
  EXPECT_EQ(budget_->Snapshot().reserved, 300u);
  manager_.ClearDomain("x");  // leaving the cache returns the lease
  EXPECT_EQ(budget_->Snapshot().reserved, 0u);
}

}  // namespace
}  // namespace vell
