#include "cache/residency/pending_spill_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "cache/residency/long_wait_notice.h"
#include "tests/cache/residency/cache_event_recorder.h"

namespace vell {
namespace {

using namespace std::chrono_literals;
using testing::CacheEventRecorder;
using testing::FieldOf;

constexpr std::uint64_t kMb = 1000 * 1000;

std::shared_ptr<MemoryBudget> Budget(std::uint64_t total) {
  return std::make_shared<MemoryBudget>(total, std::array<std::uint64_t, kMemoryTierCount>{total, total, total, total});
}

// True when the future stays unfinished for a while: the request waits.
template <class T>
bool StillWaiting(std::future<T>& future) {
  return future.wait_for(150ms) == std::future_status::timeout;
}

TEST(PendingSpillPoolTest, ARequestWaitsUntilEnoughRoomIsReleased) {
  auto pool = std::make_shared<PendingSpillPool>(100 * kMb, nullptr);
  MemoryAdmissionLease forty = AcquireMemoryAdmissionLease(pool, 40 * kMb);
  MemoryAdmissionLease twenty = AcquireMemoryAdmissionLease(pool, 20 * kMb);
  ASSERT_EQ(pool->Used(), 60 * kMb);

  auto fifty = std::async(std::launch::async, [&] { return AcquireMemoryAdmissionLease(pool, 50 * kMb); });
  EXPECT_TRUE(StillWaiting(fifty));
  twenty.Release();
  MemoryAdmissionLease admitted = fifty.get();
  EXPECT_EQ(admitted.bytes(), 50 * kMb);
  EXPECT_EQ(pool->Used(), 90 * kMb);
  EXPECT_EQ(pool->Peak(), 90 * kMb);
}

TEST(PendingSpillPoolTest, AnEmptyPoolAdmitsMoreThanItsLimit) {
  auto pool = std::make_shared<PendingSpillPool>(100 * kMb, nullptr);
  MemoryAdmissionLease big = AcquireMemoryAdmissionLease(pool, 300 * kMb);
  EXPECT_EQ(pool->Used(), 300 * kMb);
  auto tiny = std::async(std::launch::async, [&] { return AcquireMemoryAdmissionLease(pool, 1); });
  EXPECT_TRUE(StillWaiting(tiny));
  big.Release();
  EXPECT_EQ(tiny.get().bytes(), 1u);
}

TEST(PendingSpillPoolTest, NoLimitNeverWaitsButCounts) {
  auto pool = std::make_shared<PendingSpillPool>(0, nullptr);
  MemoryAdmissionLease a = AcquireMemoryAdmissionLease(pool, 300 * kMb);
  MemoryAdmissionLease b = AcquireMemoryAdmissionLease(pool, 700 * kMb);
  EXPECT_EQ(pool->Used(), 1000 * kMb);
  a.Release();
  EXPECT_EQ(pool->Used(), 700 * kMb);
  EXPECT_EQ(pool->Peak(), 1000 * kMb);
}

TEST(PendingSpillPoolTest, ZeroBytesOrNoPoolGiveAnEmptyLease) {
  auto pool = std::make_shared<PendingSpillPool>(1, nullptr);
  MemoryAdmissionLease held = AcquireMemoryAdmissionLease(pool, 1);
  MemoryAdmissionLease none = AcquireMemoryAdmissionLease(pool, 0);  // the pool is full: must not wait
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.bytes(), 0u);
  EXPECT_TRUE(AcquireMemoryAdmissionLease(nullptr, 5).empty());
  EXPECT_EQ(pool->Used(), 1u);
}

TEST(PendingSpillPoolTest, ReleasingTwiceOrDestroyingAReleasedLeaseChangesNothing) {
  auto pool = std::make_shared<PendingSpillPool>(0, nullptr);
  MemoryAdmissionLease kept = AcquireMemoryAdmissionLease(pool, 5);
  {
    MemoryAdmissionLease lease = AcquireMemoryAdmissionLease(pool, 10);
    lease.Release();
    EXPECT_TRUE(lease.empty());
    EXPECT_EQ(pool->Used(), 5u);
    lease.Release();
    EXPECT_EQ(pool->Used(), 5u);
  }
  EXPECT_EQ(pool->Used(), 5u);
  // Moving hands the bytes on exactly once.
  MemoryAdmissionLease moved = std::move(kept);
  EXPECT_TRUE(kept.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.bytes(), 5u);
  moved = MemoryAdmissionLease();
  EXPECT_EQ(pool->Used(), 0u);
}

TEST(PendingSpillPoolTest, LeaseCarriesAResidentBookingOfTheBudgetAndGivesItBack) {
  auto budget = Budget(1000 * kMb);
  auto pool = std::make_shared<PendingSpillPool>(0, budget);
  {
    MemoryAdmissionLease lease = AcquireMemoryAdmissionLease(pool, 30 * kMb);
    EXPECT_TRUE(lease.holdsBudgetReservation());
    const BudgetSnapshot s = budget->Snapshot();
    EXPECT_EQ(s.reserved, 30 * kMb);
    EXPECT_EQ(s.tierUsed[2], 30 * kMb);
    EXPECT_EQ(s.activeLeases[4], 1);
    lease.Release();
    EXPECT_FALSE(lease.holdsBudgetReservation());
    const BudgetSnapshot after = budget->Snapshot();
    EXPECT_EQ(after.reserved, 0u);
    EXPECT_EQ(after.tierUsed[2], 0u);
    EXPECT_EQ(after.activeLeases[4], 0);
  }
  // A lease that is only destroyed gives its booking back too.
  { MemoryAdmissionLease lease = AcquireMemoryAdmissionLease(pool, 7); }
  EXPECT_EQ(budget->Snapshot().reserved, 0u);
  EXPECT_EQ(pool->Used(), 0u);
}

TEST(PendingSpillPoolTest, ABudgetThatCannotBookLeavesThePoolAdmissionStanding) {
  auto budget = Budget(1000);
  // Fill the budget's books to the brim so that any further booking overflows.
  MemoryRequest huge;
  huge.tier = 2;
  huge.bytes = std::numeric_limits<std::uint64_t>::max() - 1;
  std::optional<MemoryLease> filler = budget->TryReserve(0, huge);
  ASSERT_TRUE(filler.has_value());
  auto pool = std::make_shared<PendingSpillPool>(0, budget);
  MemoryAdmissionLease lease = AcquireMemoryAdmissionLease(pool, 10);
  EXPECT_FALSE(lease.empty());
  EXPECT_FALSE(lease.holdsBudgetReservation());
  EXPECT_EQ(pool->Used(), 10u);
}

TEST(PendingSpillPoolTest, ChangingTheLimitWakesWaitersThatNowFit) {
  auto pool = std::make_shared<PendingSpillPool>(100, nullptr);
  MemoryAdmissionLease held = AcquireMemoryAdmissionLease(pool, 80);
  auto waiting = std::async(std::launch::async, [&] { return AcquireMemoryAdmissionLease(pool, 50); });
  EXPECT_TRUE(StillWaiting(waiting));
  pool->SetLimit(120);  // room 40: still too small
  EXPECT_TRUE(StillWaiting(waiting));
  pool->SetLimit(130);
  EXPECT_EQ(waiting.get().bytes(), 50u);
}

TEST(PendingSpillPoolTest, ALongWaitIsReportedAndGoesOn) {
  SetLongWaitNoticeInterval(50ms);
  CacheEventRecorder::Instance().Reset();
  auto pool = std::make_shared<PendingSpillPool>(10, nullptr);
  MemoryAdmissionLease held = AcquireMemoryAdmissionLease(pool, 10);
  auto waiting = std::async(std::launch::async, [&] { return AcquireMemoryAdmissionLease(pool, 5); });
  ASSERT_TRUE(CacheEventRecorder::Instance().WaitFor("cache.wait", "long_wait"));
  EXPECT_TRUE(StillWaiting(waiting));
  held.Release();
  EXPECT_EQ(waiting.get().bytes(), 5u);
  const auto notices = CacheEventRecorder::Instance().Of("cache.wait");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(FieldOf(notices[0], "waiter"), "pending_spill_pool");
  SetLongWaitNoticeInterval(kDefaultLongWaitNotice);
}

}  // namespace
}  // namespace vell
