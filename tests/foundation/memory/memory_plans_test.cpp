#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/threads/export_worker_plan.h"
#include "foundation/memory/memory_budget.h"
#include "foundation/memory/memory_pressure_policy.h"
#include "foundation/memory/saturating_bytes.h"
#include "foundation/memory/system_memory_info.h"
#include "foundation/threads/worker_profile_selection.h"
#include "foundation/threads/work_scheduler.h"
#include "platform/process_memory.h"

namespace vell {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

ProcessMemoryUsage Process(std::uint64_t resident, std::uint64_t footprint = 0) {
  ProcessMemoryUsage p;
  p.available = true;
  p.residentBytes = resident;
  p.footprintBytes = footprint;
  return p;
}

TEST(MemoryPressurePolicyTest, LevelFollowsAvailableShareProcessSizeAndMode) {
  struct Case {
    std::uint64_t total, available, resident, footprint;
    int mode;
    std::uint32_t minimum;
    std::uint32_t level, percent;
  };
  const Case cases[] = {
      {16 * kGiB, 2 * kGiB, 0, 0, 0, 0, 1, 12},
      {16 * kGiB, 3 * kGiB / 2, 0, 0, 0, 0, 2, 9},
      {16 * kGiB, 8 * kGiB, 0, 5 * kGiB / 2, 0, 0, 2, 50},  // footprint counts
      {16 * kGiB, 8 * kGiB, 2 * kGiB, 0, 0, 0, 1, 50},
      {16 * kGiB, 8 * kGiB, 7 * kGiB / 4, 0, 0, 0, 0, 50},
      {16 * kGiB, 8 * kGiB, 7 * kGiB / 4, 0, 1, 0, 1, 50},
      {16 * kGiB, 4 * kGiB, 0, 0, 0, 0, 0, 25},
      {16 * kGiB, 4 * kGiB, 0, 0, 1, 0, 1, 25},
      {16 * kGiB, 8 * kGiB, 0, 0, 2, 0, 1, 50},
      {16 * kGiB, 8 * kGiB, 9 * kGiB / 4, 0, 2, 0, 2, 50},
      {16 * kGiB, 5 * kGiB / 2, 0, 0, 2, 0, 2, 15},
      {16 * kGiB, 8 * kGiB, 0, 0, 0, 2, 2, 50},  // raised to the minimum
      {0, 0, 0, 0, 0, 0, 0, 50},  // 8 GiB / 4 GiB assumed
      {4 * kGiB, 6 * kGiB, 0, 0, 0, 0, 0, 100},  // available capped by total
      {50, 50, 0, 0, 0, 0, 2, 0},  // hundredth of the total is 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.available << " " << c.resident << " mode " << c.mode);
    const MemoryPressurePolicy policy = ComputeMemoryPressurePolicy(
        {c.total, c.available, kSystemMemoryFromHost}, Process(c.resident, c.footprint), {}, c.mode, c.minimum);
    EXPECT_EQ(policy.level, c.level);
    EXPECT_EQ(policy.availablePercent, c.percent);
    EXPECT_EQ(policy.processBytes, std::max(c.resident, c.footprint));
  }
}

TEST(MemoryPressurePolicyTest, BudgetsScaleExactlyAndCapTheSecond) {
  const std::array<std::uint64_t, 7> base = {1000, kGiB, 1, 0, 199, kSaturatedBytes, 300 * kMiB};
  struct Case {
    std::uint64_t available;
    std::array<std::uint64_t, 7> want;
  };
  const Case cases[] = {
      {8 * kGiB, {1000, 512 * kMiB, 1, 0, 199, kSaturatedBytes, 300 * kMiB}},
      {3 * kGiB, {750, 384 * kMiB, 1, 1, 149, 13835058055282163711ull, 225 * kMiB}},
      {kGiB, {500, 256 * kMiB, 1, 1, 99, 9223372036854775807ull, 150 * kMiB}},
  };
  for (const Case& c : cases) {
    const MemoryPressurePolicy policy =
        ComputeMemoryPressurePolicy({16 * kGiB, c.available, kSystemMemoryFromHost}, Process(0), base, 0, 0);
    EXPECT_EQ(policy.budgets, c.want) << "level " << policy.level;
  }
  // A small second budget stays as it is.
  const MemoryPressurePolicy small = ComputeMemoryPressurePolicy({16 * kGiB, kGiB, kSystemMemoryFromHost}, Process(0),
                                                                 {10, 100 * kMiB, 10, 10, 10, 10, 10}, 0, 0);
  EXPECT_EQ(small.budgets[1], 100 * kMiB);
  EXPECT_EQ(small.budgets[0], 5u);
}

WorkerProfile Profile(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint32_t kind = 0) {
  WorkerProfile p;
  p.kind = kind;
  p.tierOneBytes = a;
  p.workspaceBytes = b;
  p.netBytes = c;
  p.needD = 1;
  p.needE = b > 0 ? 1 : 0;
  return p;
}

WorkerProfileRequest Request(std::vector<WorkerProfile> candidates) {
  WorkerProfileRequest r;
  r.limits = {1000, 1000, 1000, 1000, 1000, 1000};
  r.candidates = std::move(candidates);
  return r;
}

TEST(WorkerProfileSelectionTest, StatusesForLimitsAndCandidates) {
  struct Case {
    const char* name;
    WorkerProfileRequest request;
    std::int32_t status;
    std::uint64_t chosenA;
  };
  auto with = [](WorkerProfileRequest r, auto change) {
    change(r);
    return r;
  };
  const WorkerProfileRequest base = Request({Profile(2000, 0, 2000), Profile(500, 300, 700), Profile(100, 0, 100)});
  const Case cases[] = {
      {"first fitting candidate", base, 0, 500},
      {"no tier-1 limit", with(base, [](auto& r) { r.limits[0] = 0; }), 1, 0},
      {"no net limit", with(base, [](auto& r) { r.limits[2] = 0; }), 1, 0},
      {"no candidates", Request({}), 8, 0},
      {"below first minimum", with(base, [](auto& r) { r.minimumOne = 1001; }), 2, 0},
      {"below second minimum", with(base, [](auto& r) { r.minimumTwo = 1001; }), 3, 0},
      {"net below workspace", Request({Profile(100, 300, 200)}), 1, 0},
      {"net above sum", Request({Profile(100, 300, 401)}), 1, 0},
      {"F on a kind-0 profile", with(Request({Profile(100, 0, 100)}), [](auto& r) { r.candidates[0].needF = 1; }), 1,
       0},
      {"F on a kind-2 profile", with(Request({Profile(100, 0, 100, 2)}), [](auto& r) { r.candidates[0].needF = 1; }),
       0, 100},
      {"E missing with workspace",
       with(Request({Profile(100, 50, 120)}), [](auto& r) { r.candidates[0].needE = 0; }), 1, 0},
      {"A below a minimum", with(base, [](auto& r) { r.minimumOne = 200; }), 1, 0},
      {"last fails on A", with(Request({Profile(100, 900, 950), Profile(2000, 0, 2000)}), [](auto& r) { r.limits[1] = 800; }),
       4, 0},
      {"last fails on B", with(Request({Profile(100, 900, 950)}), [](auto& r) { r.limits[1] = 800; }), 5, 0},
      {"last fails on C", with(Request({Profile(100, 900, 950)}), [](auto& r) { r.limits[2] = 900; }), 6, 0},
      {"last fails on D", with(Request({Profile(100, 0, 100)}), [](auto& r) { r.limits[3] = 0; }), 9, 0},
      {"last fails on E", with(Request({Profile(100, 50, 120)}), [](auto& r) { r.limits[4] = 0; }), 10, 0},
      {"last fails on F", with(Request({Profile(100, 0, 100, 2)}),
                               [](auto& r) {
                                 r.candidates[0].needF = 5;
                                 r.limits[5] = 4;
                               }),
       7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkerProfileSelection s = SelectWorkerProfile(c.request);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.profile.has_value(), c.status == 0);
    if (s.profile) {
      EXPECT_EQ(s.profile->tierOneBytes, c.chosenA);
    }
  }
}

TEST(WorkerProfileSelectionTest, AdmissionNarrowsToGpuTierAndReportsRefusal) {
  MemoryBudget budget(10000, {10000, 5000, 10000, 400});
  // The first candidate needs more workspace than the GPU tier has free.
  WorkerProfileRequest request = Request({Profile(600, 500, 900), Profile(600, 300, 800)});
  request.limits = {5000, 5000, 5000, 5000, 5000, 5000};
  WorkerProfileChoice choice = AdmitWorkerProfile(request, budget, 2);
  EXPECT_TRUE(choice.selected);
  EXPECT_EQ(choice.status, 0);
  EXPECT_EQ(choice.profile.workspaceBytes, 300u);
  ASSERT_TRUE(choice.lease && choice.lease->engaged());
  BudgetSnapshot s = budget.Snapshot();
  EXPECT_EQ(s.tierUsed[1], 600u);
  EXPECT_EQ(s.tierUsed[3], 300u);
  EXPECT_EQ(s.reserved, 800u);  // credit A + B - C
  choice.lease.reset();

  // Tier-1 room narrows the limit: the remaining 4500 cannot hold A = 4800.
  std::optional<MemoryLease> held = budget.TryAdmit(0, MemoryRequest{1, 500});
  ASSERT_TRUE(held);
  WorkerProfileRequest big = Request({Profile(4800, 0, 4800)});
  big.limits = {9000, 9000, 9000, 9000, 9000, 9000};
  EXPECT_EQ(AdmitWorkerProfile(big, budget, 2).status, 4);
  held.reset();

  // A more urgent waiter blocks the booking after selection: status 11.
  std::optional<MemoryLease> most = budget.TryAdmit(0, MemoryRequest{0, 9000});
  ASSERT_TRUE(most);
  std::atomic<bool> stop{false};
  std::thread waiter([&budget, &stop] {
    budget.Acquire(0, MemoryRequest{0, 5000}, MemoryBudget::Clock::now() + std::chrono::seconds(30), {},
                   [&stop] { return stop.load(); });
  });
  while (budget.Snapshot().waiters[0] == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  WorkerProfileRequest small = Request({Profile(100, 0, 100)});
  const WorkerProfileChoice refused = AdmitWorkerProfile(small, budget, 2);
  stop = true;
  waiter.join();
  EXPECT_FALSE(refused.selected);
  EXPECT_EQ(refused.status, 11);
  EXPECT_FALSE(refused.lease.has_value());
}

ExportWorkerPlanInputs Inputs(std::uint32_t route, std::uint64_t pixels, std::uint32_t workers) {
  ExportWorkerPlanInputs in;
  in.routeCode = route;
  in.pixelCount = pixels;
  in.requestedWorkers = workers;
  return in;
}

TEST(ExportWorkerPlanTest, WorkersAndReasonsFollowTheRouteArithmetic) {
  struct Case {
    const char* name;
    std::uint64_t total, available;
    ExportWorkerPlanInputs in;
    bool ok;
    std::uint32_t granted, maximum;
    std::uint64_t bytesPerWorker, reserve;
    std::uint32_t reason;
  };
  auto with = [](ExportWorkerPlanInputs in, auto change) {
    change(in);
    return in;
  };
  const ExportWorkerPlanInputs raw = with(Inputs(7, 10000000, 4), [](auto& in) { in.baseBytes = 100 * kMiB; });
  const Case cases[] = {
      {"raw route fits", 16 * kGiB, 8 * kGiB, raw, true, 4, 26, 292629760, 512 * kMiB, 0},
      {"override of 1 MiB", 16 * kGiB, 8 * kGiB, with(raw, [](auto& in) { in.jobBudgetOverride = kMiB; }), false, 0,
       0, 292629760, 512 * kMiB, 4},
      {"override above the budget is ignored", 16 * kGiB, 8 * kGiB,
       with(raw, [](auto& in) { in.jobBudgetOverride = 100 * kGiB; }), true, 4, 26, 292629760, 512 * kMiB, 0},
      {"no pixels", 16 * kGiB, 8 * kGiB, Inputs(0, 0, 5), true, 1, 6, kGiB, 1717986918, 1},
      {"capped by the 45 % share", 16 * kGiB, 16 * kGiB, Inputs(0, 1000000, 100), true, 22, 22, 348435456,
       1717986918, 2},
      {"short of available memory", 16 * kGiB, 4 * kGiB, Inputs(0, 1000000, 100), true, 7, 7, 348435456,
       1717986918, 3},
      {"tiled route 2", 16 * kGiB, 8 * kGiB, with(Inputs(2, 5000000, 2),
                                                   [](auto& in) {
                                                     in.baseBytes = 1000;
                                                     in.tileCount = 10;
                                                     in.tileFactorOne = kMiB;
                                                     in.tileFactorTwo = 3 * kMiB;
                                                   }),
       true, 2, 11, 674465536, 512 * kMiB, 0},
      {"saturated bytes", 16 * kGiB, 8 * kGiB, Inputs(0, 1ull << 62, 1), false, 0, 0, kSaturatedBytes, 1717986918,
       2},
      {"nothing fits at all", 2 * kGiB, kGiB, Inputs(0, 100000000, 1), false, 0, 0, 8268435456ull, 256 * kMiB, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportWorkerPlan plan = PlanExportWorkers({c.total, c.available, kSystemMemoryFromHost}, c.in);
    EXPECT_EQ(plan.ok, c.ok);
    EXPECT_EQ(plan.grantedWorkers, c.granted);
    EXPECT_EQ(plan.maximumWorkers, c.maximum);
    EXPECT_EQ(plan.bytesPerWorker, c.bytesPerWorker);
    EXPECT_EQ(plan.bytesPerWorkerAgain, c.bytesPerWorker);
    EXPECT_EQ(plan.reserveBytes, c.reserve);
    EXPECT_EQ(plan.reason, c.reason);
  }
}

TEST(ExportWorkerPlanTest, StagedRouteRecordsPartsAndAppliesFloorAndMinimum) {
  ExportWorkerPlanInputs in = Inputs(1, 1000000, 1);
  in.stagedBytes = 50000000;
  in.baseBytes = 7;  // not added when staged
  in.floorBytes = 5000000;
  in.minimumBytes = 6000000;
  in.fixedExtraBytes = 1000;
  const ExportWorkerPlan plan = PlanExportWorkers({16 * kGiB, 8 * kGiB, kSystemMemoryFromHost}, in);
  EXPECT_TRUE(plan.ok);
  EXPECT_FALSE(plan.sharedRoute);
  const std::uint64_t want[6] = {5000000, 0, 24000000, 128000000, 12000000, 4000000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plan.parts[i], want[i]) << "P" << i + 1;
  EXPECT_EQ(plan.fixedOverhead, 256 * kMiB);
  EXPECT_EQ(plan.bytesPerWorker, 442436456u);
  EXPECT_EQ(plan.stagedPart, 12000000u);
  EXPECT_EQ(plan.pixelPart, 20000000u);

  // Route 10 without tiles sizes its per-tile parts by the pixel count.
  ExportWorkerPlanInputs gpu = Inputs(10, 1000, 1);
  gpu.tileFactorOne = 3;
  gpu.tileFactorTwo = 0;
  const ExportWorkerPlan g = PlanExportWorkers({16 * kGiB, 8 * kGiB, kSystemMemoryFromHost}, gpu);
  EXPECT_TRUE(g.sharedRoute);
  EXPECT_EQ(g.parts[4], 3000u);
  EXPECT_EQ(g.parts[5], 0u);
  EXPECT_EQ(g.parts[1], 24000u);
}

TEST(ReservationAdmissionTest, StatusesOfAReservation) {
  MemoryBudget budget(1000, {1000, 600, 1000, 1000});
  ReservationAdmission cancelled = MemoryBudget::AdmitReservation(budget, 100, 2, [] { return true; });
  EXPECT_EQ(cancelled.status, kAdmissionCancelled);
  EXPECT_EQ(MemoryBudget::AdmitReservation(budget, 0, 2, nullptr).status, kAdmissionInvalidRequest);
  EXPECT_EQ(MemoryBudget::AdmitReservation(budget, 700, 2, nullptr).status, kAdmissionBudgetUnavailable);
  ReservationAdmission first = MemoryBudget::AdmitReservation(budget, 400, 2, [] { return false; });
  EXPECT_EQ(first.status, kAdmissionAcquired);
  ASSERT_TRUE(first.lease && first.lease->engaged());
  EXPECT_EQ(first.lease->request().tier, 1);
  EXPECT_GE(first.elapsedMs, 0);
  ReservationAdmission second = MemoryBudget::AdmitReservation(budget, 400, 2, nullptr);
  EXPECT_EQ(second.status, kAdmissionDeferred);
  EXPECT_FALSE(second.lease.has_value());
}

}  // namespace
}  // namespace vell
