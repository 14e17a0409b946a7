#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/cache_size_policy.h"

namespace vell {
namespace {

constexpr std::uint64_t kGiB = 1073741824ULL;

TEST(CachePolicyLimits, FiguresFollowTheVolumeCapacity) {
  struct Case {
    const char* name;
    CachePolicy policy;
    std::uint64_t capacity;
    CachePolicyLimits expected;
  };
  const Case cases[] = {
      {"1 TB automatic", {}, 1000000000000ULL, {21474836480ULL, 21474836480ULL, 18253611008ULL, 50000000000ULL, 55000000000ULL}},
      {"100 GB automatic", {}, 100000000000ULL, {8 * kGiB, 8 * kGiB, 7301444403ULL, 10 * kGiB, 11 * kGiB}},
      {"16 GB automatic", {}, 16000000000ULL, {8 * kGiB, 5262581760ULL, 4473194496ULL, 10 * kGiB, 11 * kGiB}},
      {"250 GB automatic", {}, 250000000000ULL,
       {12500000000ULL, 12500000000ULL, 10625000000ULL, 12500000000ULL, 13750000000ULL}},
      // The reserve is larger than the volume: nothing may be written.
      {"9 GiB automatic", {}, 9 * kGiB, {8 * kGiB, 0, 0, 10 * kGiB, 9 * kGiB}},
      // A custom limit above capacity - reserve is cut to that room.
      {"custom above room", {1, kCachePolicyCustomLimit, 500 * kGiB}, 100 * kGiB,
       {500 * kGiB, 90 * kGiB, 82141249536ULL, 10 * kGiB, 11 * kGiB}},
      {"4 PB caps the reserve", {}, 4000000000000000ULL,
       {20 * kGiB, 20 * kGiB, 18253611008ULL, 50 * kGiB, 55 * kGiB}},
      {"off", {1, kCachePolicyOff, 0}, 1000000000000ULL, {}},
      {"no capacity", {}, 0, {}},
      {"largest capacity", {}, UINT64_MAX, {20 * kGiB, 20 * kGiB, 18253611008ULL, 50 * kGiB, 55 * kGiB}},
  };
  for (const auto& c : cases) {
    const CachePolicyLimits got = ComputeCachePolicyLimits(c.policy, c.capacity);
    EXPECT_EQ(got.configuredLimitBytes, c.expected.configuredLimitBytes) << c.name;
    EXPECT_EQ(got.effectiveLimitBytes, c.expected.effectiveLimitBytes) << c.name;
    EXPECT_EQ(got.cleanupTargetBytes, c.expected.cleanupTargetBytes) << c.name;
    EXPECT_EQ(got.reserveBytes, c.expected.reserveBytes) << c.name;
    EXPECT_EQ(got.freeSpaceFloorBytes, c.expected.freeSpaceFloorBytes) << c.name;
  }
}

CacheRootSnapshot Snapshot(std::uint64_t capacity, std::uint64_t free_bytes, std::uint64_t used,
                           CacheHealth health = CacheHealth::kHealthy, bool complete = true) {
  CacheRootSnapshot snapshot;
  snapshot.capacityBytes = capacity;
  snapshot.freeBytes = free_bytes;
  snapshot.totalBytes = used;
  snapshot.health = health;
  snapshot.complete = complete;
  return snapshot;
}

TEST(CacheAdmission, DecisionsInTheirOrder) {
  constexpr std::uint64_t kTb = 1000000000000ULL;
  const CacheRootSnapshot roomy = Snapshot(kTb, 500 * kGiB, 0);
  struct Case {
    const char* name;
    CachePolicy policy;
    CacheRootSnapshot snapshot;
    CacheAdmissionRequest request;
    std::uint32_t decision;
  };
  const Case cases[] = {
      {"schema 2", {2, kCachePolicyAutomatic, 0}, roomy, {1, 0, 0}, kCacheInvalidPolicy},
      {"mode 3", {1, 3, 0}, roomy, {1, 0, 0}, kCacheInvalidPolicy},
      {"custom without limit", {1, kCachePolicyCustomLimit, 0}, roomy, {1, 0, 0}, kCacheInvalidPolicy},
      {"off", {1, kCachePolicyOff, 0}, roomy, {1, 0, 0}, kCacheDisabled},
      {"scanning", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kScanning), {1, 0, 0}, kCacheInventoryUnavailable},
      {"invalid root", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kInvalidRoot), {1, 0, 0}, kCacheInvalidRoot},
      {"not ready", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kNotReady), {1, 0, 0}, kCacheVolumeUnavailable},
      {"wrong volume", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kWrongVolume), {1, 0, 0},
       kCacheVolumeUnavailable},
      {"denied", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kPermissionDenied), {1, 0, 0},
       kCacheVolumeUnavailable},
      {"io error", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kIoError), {1, 0, 0}, kCacheVolumeUnavailable},
      {"read only", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kReadOnly), {1, 0, 0}, kCacheReadOnly},
      {"missing root with a known inventory", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kMissing), {1, 0, 0},
       kCacheAdmit},
      {"unknown health goes on", {}, Snapshot(kTb, 500 * kGiB, 0, static_cast<CacheHealth>(9)), {1, 0, 0},
       kCacheAdmit},
      {"incomplete inventory", {}, Snapshot(kTb, 500 * kGiB, 0, CacheHealth::kHealthy, false), {1, 0, 0},
       kCacheInventoryUnavailable},
      {"9 GiB volume", {}, Snapshot(9 * kGiB, 9 * kGiB, 0), {1, 0, 0}, kCacheInsufficientCapacity},
      {"larger than the limit", {}, roomy, {20 * kGiB + 1, 0, 0}, kCacheInsufficientCapacity},
      {"required overflows", {}, roomy, {1, 0, UINT64_MAX}, kCacheInsufficientCapacity},
      {"required beyond capacity - reserve", {1, kCachePolicyCustomLimit, 500 * kGiB}, Snapshot(100 * kGiB, 90 * kGiB, 0),
       {80 * kGiB, 0, 11 * kGiB}, kCacheInsufficientCapacity},
      {"fits", {}, roomy, {kGiB, 0, 0}, kCacheAdmit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluateCacheAdmission(c.policy, c.snapshot, c.request).decision, c.decision) << c.name;
  }
}

TEST(CacheAdmission, OverLimitCacheIsCutBackToTheCleanupTarget) {
  const CacheRootSnapshot snapshot = Snapshot(1000000000000ULL, 500 * kGiB, 21474836480ULL + 1);
  const auto got = EvaluateCacheAdmission({}, snapshot, {});
  EXPECT_EQ(got.decision, kCacheNeedsReclaim);
  EXPECT_EQ(got.projectedBytes, 21474836481ULL);
  EXPECT_EQ(got.overLimitReclaimBytes, 21474836481ULL - 18253611008ULL);
  EXPECT_EQ(got.freeSpaceReclaimBytes, 0u);
  EXPECT_EQ(got.reclaimBytes, got.overLimitReclaimBytes);

  // The replaced bytes leave the projection; replacing more than is listed
  // leaves only the incoming bytes.
  const auto replacing = EvaluateCacheAdmission({}, snapshot, {kGiB, 2 * kGiB, 0});
  EXPECT_EQ(replacing.decision, kCacheAdmit);
  EXPECT_EQ(replacing.projectedBytes, 21474836481ULL - kGiB);
  const auto replacing_all = EvaluateCacheAdmission({}, snapshot, {kGiB, 30 * kGiB, 0});
  EXPECT_EQ(replacing_all.projectedBytes, kGiB);
}

TEST(CacheAdmission, VolumeShortOfSpaceIsBroughtBackToTheFloor) {
  // 1 TB volume: reserve 50 000 000 000, floor 55 000 000 000.
  const CacheRootSnapshot snapshot = Snapshot(1000000000000ULL, 50000000000ULL + 10, 0);
  const auto got = EvaluateCacheAdmission({}, snapshot, {100, 0, 20});
  EXPECT_EQ(got.decision, kCacheNeedsReclaim);
  EXPECT_EQ(got.requiredBytes, 120u);
  EXPECT_EQ(got.freeSpaceReclaimBytes, 55000000000ULL + 120 - (50000000000ULL + 10));
  EXPECT_EQ(got.reclaimBytes, got.freeSpaceReclaimBytes);
  EXPECT_EQ(CacheAdmissionDecisionName(got.decision), "needs_reclaim");
}

TEST(CacheAdmission, DecisionNames) {
  const std::vector<std::string> names = {"admit",        "needs_reclaim",     "disabled",
                                          "invalid_policy", "invalid_root",    "volume_unavailable",
                                          "read_only",    "inventory_unavailable", "insufficient_capacity"};
  for (std::uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(CacheAdmissionDecisionName(i), names[i]);
  EXPECT_EQ(CacheAdmissionDecisionName(9), "inventory_unavailable");
  EXPECT_EQ(CacheAdmissionDecisionName(UINT32_MAX), "inventory_unavailable");
}

CacheInventoryEntry Entry(const char* path, CacheCategory category, std::int64_t access, std::uint64_t bytes) {
  CacheInventoryEntry entry;
  entry.path = path;
  entry.category = category;
  entry.lastAccessUnixMs = access;
  entry.bytes = bytes;
  return entry;
}

std::vector<std::string> Paths(const CacheReclaimSelection& selection) {
  std::vector<std::string> out;
  for (const auto& entry : selection.entries) out.push_back(entry.path.generic_string());
  return out;
}

TEST(CacheReclaimOrder, CategoryThenLeastRecentThenLargerThenPath) {
  std::vector<CacheInventoryEntry> entries = {
      Entry("r/preview/old-small", CacheCategory::kPreview, 100, 10),
      Entry("r/preview/old-large", CacheCategory::kPreview, 100, 20),
      Entry("r/thumbs/ancient", CacheCategory::kThumbnail, 1, 5),
      Entry("r/tmp/new", CacheCategory::kTemporary, 999999, 1),
      Entry("r/preview/b", CacheCategory::kPreview, 200, 7),
      Entry("r/preview/a", CacheCategory::kPreview, 200, 7),
      Entry("r/beyond", static_cast<CacheCategory>(9), 0, 3),
      Entry("r/other", CacheCategory::kOther, 0, 3),
  };
  entries.push_back(Entry("r/tmp/leased", CacheCategory::kTemporary, 0, 100));
  entries.back().leased = true;
  entries.push_back(Entry("r/tmp/written", CacheCategory::kTemporary, 0, 100));
  entries.back().beingWritten = true;
  entries.push_back(Entry("r/tmp/used", CacheCategory::kTemporary, 0, 100));
  entries.back().inUse = true;

  const auto all = SelectReclaimCandidates(entries, UINT64_MAX);
  EXPECT_EQ(Paths(all), (std::vector<std::string>{"r/tmp/new", "r/preview/old-large", "r/preview/old-small",
                                                  "r/preview/a", "r/preview/b", "r/thumbs/ancient", "r/other",
                                                  "r/beyond"}));
  EXPECT_EQ(all.selectedBytes, 1u + 20 + 10 + 7 + 7 + 5 + 3 + 3);

  // Taken while below the target: the last one may overshoot.
  const auto some = SelectReclaimCandidates(entries, 21);
  EXPECT_EQ(Paths(some), (std::vector<std::string>{"r/tmp/new", "r/preview/old-large"}));
  EXPECT_EQ(some.selectedBytes, 21u);
  EXPECT_EQ(some.targetBytes, 21u);
  EXPECT_TRUE(SelectReclaimCandidates(entries, 0).entries.empty());

  // A category limit of 1 keeps only temporary and preview entries; 6 or
  // more keeps everything.
  EXPECT_EQ(SelectReclaimCandidates(entries, UINT64_MAX, 1).entries.size(), 5u);
  EXPECT_EQ(SelectReclaimCandidates(entries, UINT64_MAX, 5).entries.size(), 7u);
  EXPECT_EQ(SelectReclaimCandidates(entries, UINT64_MAX, 6).entries.size(), 8u);
}

TEST(CacheReclaimOrder, SelectedBytesSaturate) {
  std::vector<CacheInventoryEntry> entries = {Entry("a", CacheCategory::kTemporary, 0, UINT64_MAX - 1),
                                              Entry("b", CacheCategory::kTemporary, 1, 5)};
  const auto got = SelectReclaimCandidates(entries, UINT64_MAX);
  EXPECT_EQ(got.entries.size(), 2u);
  EXPECT_EQ(got.selectedBytes, UINT64_MAX);
}

}  // namespace
}  // namespace vell
