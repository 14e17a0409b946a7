#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "foundation/memory/memory_budget.h"

namespace vell {
namespace {

using namespace std::chrono_literals;
using Clock = MemoryBudget::Clock;

// total 1000; tiers 0..3: 600, 500, 300, 200.
MemoryBudget MakeBudget() { return MemoryBudget(1000, {600, 500, 300, 200}); }

MemoryRequest Req(std::uint8_t tier, std::uint64_t bytes) {
  MemoryRequest r;
  r.tier = tier;
  r.bytes = bytes;
  return r;
}

TEST(MemoryBudget, InvalidRequestsAreRefusedEverywhere) {
  MemoryBudget budget = MakeBudget();
  struct Case {
    const char* name;
    int priority;
    MemoryRequest request;
  };
  MemoryRequest workspaceOnTier0 = Req(0, 10);
  workspaceOnTier0.workspaceBytes = 5;
  MemoryRequest workspaceOnTier2 = Req(2, 10);
  workspaceOnTier2.workspaceBytes = 5;
  MemoryRequest soleUserTier0 = Req(0, 10);
  soleUserTier0.soleUser = true;
  MemoryRequest soleUserPriority2 = Req(1, 10);
  soleUserPriority2.soleUser = true;
  MemoryRequest creditTooLarge = Req(1, 10);
  creditTooLarge.workspaceBytes = 4;
  creditTooLarge.creditBytes = 5;
  MemoryRequest oversizeTier1 = Req(1, 10);
  oversizeTier1.oversizeWhenGpuFree = true;
  const Case cases[] = {
      {"zero bytes", 0, Req(0, 0)},
      {"priority 5", 5, Req(0, 10)},
      {"priority -1", -1, Req(0, 10)},
      {"tier 4", 0, Req(4, 10)},
      {"workspace on tier 0", 0, workspaceOnTier0},
      {"workspace on tier 2", 0, workspaceOnTier2},
      {"sole user on tier 0", 0, soleUserTier0},
      {"sole user at priority 2", 2, soleUserPriority2},
      {"credit above workspace", 0, creditTooLarge},
      {"oversize on tier 1 without sole user", 0, oversizeTier1},
  };
  for (const Case& c : cases) {
    const int p = c.name == std::string("sole user at priority 2") ? 2 : c.priority;
    EXPECT_FALSE(budget.CanEverFit(p, c.request)) << c.name;
    EXPECT_FALSE(budget.TryAdmit(p, c.request)) << c.name;
    EXPECT_FALSE(budget.TryReserve(p, c.request)) << c.name;
    EXPECT_EQ(budget.Acquire(p, c.request, Clock::now() + 1s, {}, nullptr).code, kMemoryInvalidOrNeverFits)
        << c.name;
  }
  const BudgetSnapshot s = budget.Snapshot();
  EXPECT_EQ(s.reserved, 0u);
  EXPECT_EQ(s.waiters[0], 0);
}

TEST(MemoryBudget, AdmissionAndReleaseKeepEveryCounterInStep) {
  MemoryBudget budget = MakeBudget();
  MemoryRequest gpu = Req(1, 300);
  gpu.workspaceBytes = 150;
  gpu.creditBytes = 100;
  {
    auto lease = budget.TryAdmit(2, gpu);
    ASSERT_TRUE(lease);
    BudgetSnapshot s = budget.Snapshot();
    EXPECT_EQ(s.reserved, 350u);  // 300 + 150 - 100
    EXPECT_EQ(s.tierUsed[1], 300u);
    EXPECT_EQ(s.tierUsed[3], 150u);
    EXPECT_EQ(s.activeLeases[2], 1);
    // Tier 3 has only 50 left.
    MemoryRequest second = Req(1, 10);
    second.workspaceBytes = 60;
    EXPECT_FALSE(budget.TryAdmit(2, second));
    MemoryLease moved = std::move(*lease);
    EXPECT_FALSE(lease->engaged());
    EXPECT_EQ(budget.Snapshot().activeLeases[2], 1);
  }
  const BudgetSnapshot s = budget.Snapshot();
  EXPECT_EQ(s.reserved, 0u);
  EXPECT_EQ(s.tierUsed[1], 0u);
  EXPECT_EQ(s.tierUsed[3], 0u);
  EXPECT_EQ(s.activeLeases[2], 0);
  EXPECT_EQ(s.peakReserved, 350u);
}

TEST(MemoryBudget, RunAloneOnlyAtPriorityZeroAndOnlyIntoAnEmptyBudget) {
  MemoryBudget budget = MakeBudget();
  MemoryRequest huge = Req(0, 5000);
  huge.runAlone = true;
  EXPECT_FALSE(budget.CanEverFit(1, huge));
  EXPECT_EQ(budget.Acquire(1, huge, Clock::now() + 1s, {}, nullptr).code, kMemoryInvalidOrNeverFits);
  EXPECT_TRUE(budget.CanEverFit(0, huge));
  {
    auto other = budget.TryAdmit(3, Req(2, 1));
    ASSERT_TRUE(other);
    EXPECT_FALSE(budget.TryAdmit(0, huge));
  }
  auto alone = budget.TryAdmit(0, huge);
  ASSERT_TRUE(alone);
  EXPECT_EQ(budget.Snapshot().reserved, 5000u);
}

TEST(MemoryBudget, OversizeGpuRequestRunsWhenTheGpuTierIsUnused) {
  MemoryBudget budget = MakeBudget();
  MemoryRequest gpu = Req(3, 900);  // above tier 3's 200
  gpu.oversizeWhenGpuFree = true;
  EXPECT_TRUE(budget.CanEverFit(1, gpu));
  auto first = budget.TryAdmit(1, gpu);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.TryAdmit(1, gpu)) << "tier 3 is in use now";
}

TEST(MemoryBudget, SoleUserMayExceedItsTierWhenUsageIsAsExpected) {
  MemoryBudget budget = MakeBudget();
  auto held = budget.TryAdmit(1, Req(1, 100));
  ASSERT_TRUE(held);
  MemoryRequest sole = Req(1, 900);
  sole.soleUser = true;
  sole.expectedTierBytes = 100;
  EXPECT_TRUE(budget.CanAdmitNow(0, sole));
  sole.expectedTierBytes = 0;
  EXPECT_FALSE(budget.CanAdmitNow(0, sole));
  sole.expectedTierBytes = 100;
  auto resident = budget.TryReserve(4, Req(2, 10));
  EXPECT_FALSE(budget.CanAdmitNow(0, sole)) << "resident memory rules out a sole user";
}

TEST(MemoryBudget, QueuedWaitersBlockEqualAndLessUrgentButNotMoreUrgentRequests) {
  MemoryBudget budget = MakeBudget();
  auto filler = budget.TryAdmit(2, Req(0, 600));  // tier 0 full
  ASSERT_TRUE(filler);
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    budget.Acquire(2, Req(0, 100), Clock::now() + 10s, {}, [&] { return stop.load(); });
  });
  while (budget.Snapshot().waiters[2] == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(budget.TryAdmit(2, Req(1, 10))) << "same priority waits behind the queue";
  EXPECT_FALSE(budget.TryAdmit(3, Req(1, 10)));
  EXPECT_TRUE(budget.TryAdmit(1, Req(1, 10))) << "only less urgent waiters are queued";
  stop = true;
  waiter.join();
  EXPECT_EQ(budget.Snapshot().waiters[2], 0);
}

TEST(MemoryBudget, AcquireWaitsForAReleaseAndReportsCancelAndDeadline) {
  MemoryBudget budget = MakeBudget();
  auto filler = budget.TryAdmit(2, Req(0, 600));
  ASSERT_TRUE(filler);

  // Deadline.
  const auto start = Clock::now();
  EXPECT_EQ(budget.Acquire(2, Req(0, 100), start + 60ms, {}, nullptr).code, kMemoryDeadlinePassed);
  EXPECT_GE(Clock::now() - start, 60ms);

  // Cancel.
  int calls = 0;
  EXPECT_EQ(budget.Acquire(2, Req(0, 100), Clock::now() + 10s, {}, [&] { return ++calls > 2; }).code,
            kMemoryCancelled);
  EXPECT_EQ(calls, 3);

  // Retained usage that can never leave room.
  RetainedUsage retained;
  retained.reserved = 950;
  retained.tierUsed[0] = 550;
  EXPECT_EQ(budget.ClassifyAgainstRetained(2, Req(0, 100), retained), 2);
  EXPECT_EQ(budget.Acquire(2, Req(0, 100), Clock::now() + 10s, retained, nullptr).code, kMemoryRetainedDoesNotFit);

  // A release lets the waiter in.
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    filler.reset();
  });
  MemoryAcquireResult got = budget.Acquire(2, Req(0, 100), Clock::now() + 10s, {}, nullptr);
  releaser.join();
  EXPECT_EQ(got.code, kMemoryAcquired);
  ASSERT_TRUE(got.lease);
  EXPECT_EQ(budget.Snapshot().tierUsed[0], 100u);
  EXPECT_EQ(budget.Snapshot().waiters[2], 0);
}

TEST(MemoryBudget, ThrowingCancelPredicateLeavesNoWaiterBehind) {
  MemoryBudget budget = MakeBudget();
  auto filler = budget.TryAdmit(2, Req(0, 600));
  EXPECT_THROW(budget.Acquire(2, Req(0, 100), Clock::now() + 10s, {},
                              []() -> bool { throw std::runtime_error("cancel check failed"); }),
               std::runtime_error);
  EXPECT_EQ(budget.Snapshot().waiters[2], 0);
  filler.reset();
  EXPECT_TRUE(budget.TryAdmit(2, Req(0, 100))) << "a stale waiter would block this";
}

TEST(MemoryBudget, CommitGrowSplitAndShrinkMoveBytesBetweenTiers) {
  MemoryBudget budget = MakeBudget();
  auto lease = budget.TryAdmit(2, Req(1, 200));
  ASSERT_TRUE(lease);

  EXPECT_TRUE(budget.GrowLease(*lease, 150)) << "a smaller size is already satisfied";
  EXPECT_EQ(lease->request().bytes, 200u);
  EXPECT_TRUE(budget.GrowLease(*lease, 300));
  EXPECT_EQ(budget.Snapshot().tierUsed[1], 300u);
  EXPECT_FALSE(budget.GrowLease(*lease, 600)) << "tier 1 holds only 500";

  MemoryRequest part = Req(1, 50);
  part.workspaceBytes = 40;
  auto carved = budget.SplitLease(*lease, part);
  ASSERT_TRUE(carved);
  BudgetSnapshot s = budget.Snapshot();
  EXPECT_EQ(lease->request().bytes, 210u);
  EXPECT_EQ(s.tierUsed[1], 260u);
  EXPECT_EQ(s.tierUsed[3], 40u);
  EXPECT_EQ(s.reserved, 300u) << "a split moves bytes, it books none";
  EXPECT_EQ(s.activeLeases[2], 2);
  EXPECT_FALSE(budget.SplitLease(*lease, Req(1, 210))) << "must leave something behind";

  EXPECT_TRUE(budget.CommitLease(*lease, 0));
  s = budget.Snapshot();
  EXPECT_EQ(lease->request().tier, 0);
  EXPECT_EQ(s.tierUsed[0], 210u);
  EXPECT_EQ(s.tierUsed[1], 50u);
  EXPECT_FALSE(budget.CommitLease(*lease, 0)) << "already committed";
  EXPECT_FALSE(budget.ShrinkLease(*lease, 0));
  EXPECT_FALSE(budget.ShrinkLease(*lease, 211));
  EXPECT_TRUE(budget.ShrinkLease(*lease, 10));
  s = budget.Snapshot();
  EXPECT_EQ(s.tierUsed[0], 10u);
  EXPECT_EQ(s.reserved, 100u);

  lease.reset();
  carved.reset();
  s = budget.Snapshot();
  EXPECT_EQ(s.reserved, 0u);
  for (int tier = 0; tier < kMemoryTierCount; ++tier) EXPECT_EQ(s.tierUsed[tier], 0u) << tier;
  EXPECT_EQ(s.activeLeases[2], 0);
}

TEST(MemoryBudget, CommitToASmallerSizeReturnsTheDifference) {
  MemoryBudget budget = MakeBudget();
  auto lease = budget.TryAdmit(1, Req(1, 400));
  ASSERT_TRUE(lease);
  EXPECT_FALSE(budget.CommitLease(*lease, 401));
  EXPECT_TRUE(budget.CommitLease(*lease, 100));
  const BudgetSnapshot s = budget.Snapshot();
  EXPECT_EQ(s.tierUsed[0], 100u);
  EXPECT_EQ(s.tierUsed[1], 0u);
  EXPECT_EQ(s.reserved, 100u);
}

TEST(MemoryBudget, GrowIsRefusedWhileAnEquallyUrgentWaiterIsQueued) {
  MemoryBudget budget = MakeBudget();
  auto lease = budget.TryAdmit(2, Req(1, 100));
  auto filler = budget.TryAdmit(2, Req(0, 600));
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    budget.Acquire(2, Req(0, 100), Clock::now() + 10s, {}, [&] { return stop.load(); });
  });
  while (budget.Snapshot().waiters[2] == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(budget.GrowLease(*lease, 200));
  stop = true;
  waiter.join();
  EXPECT_TRUE(budget.GrowLease(*lease, 200));
}

TEST(MemoryBudget, HolderOfRetainedMemoryMayPassAWaiterThatNeedsThatMemory) {
  MemoryBudget budget = MakeBudget();
  auto held = budget.TryAdmit(2, Req(1, 400));  // tier 1: 400 of 500
  ASSERT_TRUE(held);
  std::atomic<bool> stop{false};
  std::thread earlier([&] {
    budget.Acquire(2, Req(1, 300), Clock::now() + 10s, {}, [&] { return stop.load(); }, 1);
  });
  while (budget.Snapshot().waiters[2] == 0) std::this_thread::sleep_for(1ms);

  // The later waiter retains all 400 bytes: the earlier one cannot fit
  // until they come back, so it does not block.
  RetainedUsage holdsAll;
  holdsAll.reserved = 400;
  holdsAll.tierUsed[1] = 400;
  MemoryAcquireResult passes = budget.Acquire(2, Req(1, 50), Clock::now() + 2s, holdsAll, nullptr, 2);
  EXPECT_EQ(passes.code, kMemoryAcquired);
  passes.lease.reset();

  // Retaining only 100 bytes would not free enough for the earlier waiter
  // either, but it could fit beside them, so it keeps its place.
  RetainedUsage holdsLittle;
  holdsLittle.reserved = 100;
  holdsLittle.tierUsed[1] = 100;
  EXPECT_EQ(budget.Acquire(2, Req(1, 50), Clock::now() + 60ms, holdsLittle, nullptr, 2).code,
            kMemoryDeadlinePassed);
  EXPECT_EQ(budget.Acquire(2, Req(1, 50), Clock::now() + 60ms, {}, nullptr, 1).code, kMemoryDeadlinePassed)
      << "a plain waiter never passes an earlier one";
  stop = true;
  earlier.join();
}

TEST(MemoryBudget, ReservationIgnoresCapacityButNotOverflow) {
  MemoryBudget budget = MakeBudget();
  auto big = budget.TryReserve(4, Req(2, 5000));
  ASSERT_TRUE(big);
  EXPECT_EQ(budget.Snapshot().tierUsed[2], 5000u);
  EXPECT_FALSE(budget.TryReserve(4, Req(2, ~std::uint64_t{0})));
  EXPECT_FALSE(budget.TryAdmit(4, Req(0, 1))) << "the total is exhausted";
}

}  // namespace
}  // namespace vell
