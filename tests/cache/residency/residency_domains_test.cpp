#include "cache/residency/residency_domains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/residency/pending_spill_pool.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "tests/cache/residency/cache_event_recorder.h"
#include "tests/cache/residency/residency_test_access.h"

namespace vell {
namespace {

using testing::FieldOf;

std::shared_ptr<MemoryBudget> Budget() {
  constexpr std::uint64_t kTotal = 1ull << 30;
  return std::make_shared<MemoryBudget>(kTotal, std::array<std::uint64_t, kMemoryTierCount>{kTotal, kTotal, kTotal, kTotal});
}

TEST(ResidencyDomainsTest, EachDomainIsConfiguredAsThePreviewRuntimeNeedsIt) {
  struct Row {
    ResidencyDomain domain;
    const char* name;
    const char* category;
    std::uint64_t entryLimit;
    ResidencySpillFormat format;
    ResidencyWriteMode mode;
    const char* version;
    bool metered;
    bool diskTier;
  };
  using F = ResidencySpillFormat;
  using M = ResidencyWriteMode;
  const Row rows[] = {
      {ResidencyDomain::kTransmittanceF32, "transmittance_f32", "cache.preview", 128, F::kNpyFloat32, M::kWriteThrough,
       "3", true, true},
      {ResidencyDomain::kDisplayRgb8, "display_rgb8", "cache.preview", 128, F::kPngRgb8, M::kWriteBack, "3", true, true},
      {ResidencyDomain::kDemaskedRgb8, "demasked_rgb8", "cache.preview", 12, F::kPngRgb8, M::kWriteThrough, "3", true,
       true},
      {ResidencyDomain::kDemaskedBaseF32, "demasked_base_f32", "cache.artifact", 48, F::kNpyFloat32, M::kWriteBack, "",
       false, false},
  };
  const auto budget = Budget();
  for (const Row& row : rows) {
    const CacheResidencyConfig config = ResidencyDomainConfig(row.domain, budget);
    EXPECT_EQ(config.cacheDomain, row.name);
    EXPECT_EQ(ResidencyDomainName(row.domain), row.name);
    EXPECT_EQ(config.category, row.category) << row.name;
    EXPECT_EQ(config.entryLimit, row.entryLimit) << row.name;
    EXPECT_EQ(config.spillFormat, row.format) << row.name;
    EXPECT_EQ(config.writeMode, row.mode) << row.name;
    EXPECT_EQ(config.spillVersion, row.version) << row.name;
    EXPECT_EQ(config.budget != nullptr, row.metered) << row.name;
    EXPECT_EQ(ResidencyDomainHasDiskTier(row.domain), row.diskTier) << row.name;
  }
}

cv::Mat Image(int rows, int cols) { return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(9)); }

void Fill(CacheResidencyManager& manager, const std::string& key, const cv::Mat& image) {
  bool claimed = false;
  std::uint64_t token = 0;
  manager.FindOrClaim(key, false, &claimed, &token, kNoResidencyDeadline, {}, nullptr, 0, 0, false);
  ASSERT_TRUE(claimed);
  ResidencyClaimGuard guard(manager, key, token);
  ASSERT_EQ(manager.Store(key, image, token), kStoreStored);
}

TEST(ResidencyDomainSetTest, BudgetsLimitsAndClearsReachEveryDomain) {
  ResidencyDomainBudgets budgets;
  budgets.transmittance = 1000;
  budgets.display = 1000;
  budgets.demasked = 1000;
  budgets.demaskedBase = 1000;
  budgets.pendingSpill = 5000;
  ResidencyDomainSet set(budgets, Budget());
  EXPECT_EQ(set.pool()->Limit(), 5000u);
  EXPECT_EQ(set.Domain(ResidencyDomain::kDemaskedRgb8).config().entryLimit, 12u);
  for (const ResidencyDomain domain : kResidencyDomains) {
    Fill(set.Domain(domain), "a", Image(10, 10));  // 300 bytes each
    Fill(set.Domain(domain), "b", Image(10, 10));
  }
  EXPECT_EQ(set.CacheBytes(), 8u * 300u);
  EXPECT_EQ(set.PendingWriteBytes(), 0u);

  EventCaptureScope capture;
  budgets.display = 400;  // one of two entries must go
  budgets.pendingSpill = 7000;
  set.Rebudget(budgets);
  EXPECT_EQ(set.pool()->Limit(), 7000u);
  EXPECT_EQ(set.Domain(ResidencyDomain::kDisplayRgb8).EntryCount(), 1u);
  EXPECT_EQ(set.Domain(ResidencyDomain::kTransmittanceF32).EntryCount(), 2u);

  set.ClearAll("decode_cache_clear");
  capture.End();
  EXPECT_EQ(set.CacheBytes(), 0u);
  std::vector<std::string> seen;
  for (const auto& event : capture.events()) seen.push_back(FieldOf(event, "event") + ":" + FieldOf(event, "cache_domain"));
  EXPECT_EQ(seen, (std::vector<std::string>{"evict:display_rgb8", "clear:transmittance_f32", "clear:display_rgb8",
                                            "clear:demasked_rgb8", "clear:demasked_base_f32"}));
}

TEST(ResidencyDomainSetTest, ReclaimTakesFromDisplayFirstThenDemasked) {
  const auto budget = Budget();
  ResidencyDomainSet set(ResidencyDomainBudgets{1 << 20, 1 << 20, 1 << 20, 1 << 20, 0}, budget);
  const auto lease = [&](std::uint64_t bytes) {
    MemoryRequest request;
    request.tier = 1;
    request.bytes = bytes;
    return budget->TryAdmit(0, request);
  };
  auto& display = set.Domain(ResidencyDomain::kDisplayRgb8);
  auto& demasked = set.Domain(ResidencyDomain::kDemaskedRgb8);
  CacheResidencyManagerTestAccess::InsertRestored(display, "d1", Image(10, 10), lease(300));
  CacheResidencyManagerTestAccess::InsertRestored(demasked, "m1", Image(10, 10), lease(300));
  CacheResidencyManagerTestAccess::InsertRestored(demasked, "m2", Image(10, 10), lease(300));

  EXPECT_EQ(set.ReclaimBytes(300), 300u);
  EXPECT_EQ(display.EntryCount(), 0u);
  EXPECT_EQ(demasked.EntryCount(), 2u);
  EXPECT_EQ(set.ReclaimBytes(std::numeric_limits<std::uint64_t>::max()), 600u);
  EXPECT_EQ(demasked.EntryCount(), 0u);
  EXPECT_EQ(budget->Snapshot().reserved, 0u);
}

}  // namespace
}  // namespace vell
