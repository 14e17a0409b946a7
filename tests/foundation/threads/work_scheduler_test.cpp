#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/threads/work_scheduler.h"

namespace vell {
namespace {

using namespace std::chrono_literals;
using Clock = WorkScheduler::Clock;
constexpr std::uint64_t kMiB = 1ull << 20;

WorkRequest Raw(int decodes) {
  WorkRequest r;
  r.rawDecodes = decodes;
  return r;
}
WorkRequest Gpu() {
  WorkRequest r;
  r.gpuCompute = 1;
  return r;
}
WorkRequest Host(std::uint64_t bytes) {
  WorkRequest r;
  r.hostBytes = bytes;
  return r;
}

// Queues a request on its own thread until `stop`; returns once it is queued.
class QueuedRequest {
 public:
  QueuedRequest(WorkScheduler& scheduler, int workClass, WorkRequest request) : scheduler_(scheduler) {
    const int before = Waiting();
    thread_ = std::thread([this, workClass, request] {
      result_ = scheduler_.Acquire(workClass, request, [this] { return stop_.load(); }).code;
    });
    while (Waiting() == before) std::this_thread::sleep_for(1ms);
  }
  ~QueuedRequest() {
    stop_ = true;
    thread_.join();
  }
  int Waiting() const {
    int total = 0;
    for (int n : scheduler_.Snapshot().waiters) total += n;
    return total;
  }

 private:
  WorkScheduler& scheduler_;
  std::atomic<bool> stop_{false};
  std::atomic<int> result_{-1};
  std::thread thread_;
};

TEST(WorkScheduler, InvalidAndImpossibleRequests) {
  WorkScheduler scheduler;
  struct Case {
    const char* name;
    int workClass;
    WorkRequest request;
    int code;
  };
  WorkRequest camera;
  camera.sourceReads = 1;
  camera.cameraReads = 2;
  WorkRequest headroomClass0 = Host(10);
  headroomClass0.headroomBytes = 5;
  WorkRequest headroomAboveHost = Host(10);
  headroomAboveHost.headroomBytes = 11;
  WorkRequest soleClass2 = Host(10);
  soleClass2.soleUser = true;
  WorkRequest negative = Raw(-1);
  WorkRequest twoGpus;
  twoGpus.gpuCompute = 2;
  WorkRequest soleHuge = Host(2048 * kMiB);
  soleHuge.soleUser = true;
  const Case cases[] = {
      {"more camera reads than source reads", 2, camera, kWorkInvalid},
      {"headroom in class 0", 0, headroomClass0, kWorkInvalid},
      {"headroom above host bytes", 2, headroomAboveHost, kWorkInvalid},
      {"sole user in class 2", 2, soleClass2, kWorkInvalid},
      {"negative count", 2, negative, kWorkInvalid},
      {"class 5", 5, Raw(1), kWorkInvalid},
      {"beyond a capacity", 2, twoGpus, kWorkInvalid},
      {"host bytes beyond the host capacity", 2, Host(1024 * kMiB), kWorkBudgetUnavailable},
      {"sole user beyond the host capacity", 1, soleHuge, kWorkAcquired},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scheduler.CanEverAdmit(c.workClass, c.request), c.code == kWorkAcquired ? 0 : c.code) << c.name;
    WorkAcquireResult result = scheduler.AcquireWithin(c.workClass, c.request, Clock::now() + 1s, {}, nullptr, false);
    EXPECT_EQ(result.code, c.code) << c.name;
  }
  const WorkSchedulerSnapshot s = scheduler.Snapshot();
  EXPECT_EQ(s.hostBytesInUse, 0u);
  EXPECT_EQ(s.waiters[2], 0);
}

TEST(WorkScheduler, ClassLimitHoldsBackEvenWhenResourcesAreFree) {
  WorkScheduler scheduler;
  WorkRequest reads;
  reads.sourceReads = 2;
  reads.cameraReads = 1;
  WorkAcquireResult first = scheduler.TryAcquire(3, reads);
  ASSERT_EQ(first.code, kWorkAcquired);
  EXPECT_EQ(scheduler.TryAcquire(3, WorkRequest{}).code, kWorkDeferred);
  EXPECT_EQ(scheduler.AcquireWithin(3, WorkRequest{}, Clock::now() + 40ms, {}, nullptr, false).code, kWorkTimedOut);
  EXPECT_EQ(scheduler.TryAcquire(2, WorkRequest{}).code, kWorkAcquired) << "other classes have their own limit";

  // Trading reads for the GPU waits exempt from the class limit.
  ASSERT_TRUE(scheduler.YieldAndReacquire(*first.lease, nullptr));
  WorkSchedulerSnapshot s = scheduler.Snapshot();
  EXPECT_EQ(s.sourceReadsInUse, 0);
  EXPECT_EQ(s.cameraReadsInUse, 0);
  EXPECT_EQ(s.gpuInUse, 1);
  EXPECT_EQ(s.activeLeases[3], 1);
  EXPECT_EQ(first.lease->granted().gpuCompute, 1);
  EXPECT_EQ(first.lease->granted().sourceReads, 0);

  first.lease->ReleaseExtraSlots();
  EXPECT_EQ(scheduler.Snapshot().gpuInUse, 0);
  first.lease.reset();
  s = scheduler.Snapshot();
  EXPECT_EQ(s.activeLeases[3], 0);
  EXPECT_EQ(s.gpuInUse, 0);
}

TEST(WorkScheduler, YieldIsRefusedForForeignOrFourthSlotLeases) {
  WorkScheduler scheduler;
  WorkScheduler other;
  WorkRequest fourth;
  fourth.fourthSlot = 1;
  WorkAcquireResult withFourth = scheduler.TryAcquire(2, fourth);
  ASSERT_EQ(withFourth.code, kWorkAcquired);
  EXPECT_FALSE(scheduler.YieldAndReacquire(*withFourth.lease, nullptr));
  EXPECT_FALSE(other.YieldAndReacquire(*withFourth.lease, nullptr));
  {
    FourthSlotHandle handle = withFourth.lease->DetachFourthSlot();
    EXPECT_TRUE(handle.engaged());
    EXPECT_EQ(scheduler.Snapshot().fourthSlotInUse, 1);
  }
  EXPECT_EQ(scheduler.Snapshot().fourthSlotInUse, 0);
  EXPECT_TRUE(scheduler.YieldAndReacquire(*withFourth.lease, [] { return false; }));
}

TEST(WorkScheduler, EarlierDecodeIsNeverOvertakenButGpuWorkPassesIt) {
  WorkScheduler scheduler;
  WorkAcquireResult held = scheduler.TryAcquire(0, Raw(5));
  ASSERT_EQ(held.code, kWorkAcquired);
  QueuedRequest earlier(scheduler, 2, Raw(2));  // does not fit: 5 + 2 > 6
  EXPECT_EQ(scheduler.TryAcquire(2, Raw(1)).code, kWorkDeferred) << "would overtake the earlier decode";
  WorkAcquireResult gpu = scheduler.TryAcquire(2, Gpu());
  EXPECT_EQ(gpu.code, kWorkAcquired) << "wants nothing the earlier request waits for";
}

TEST(WorkScheduler, CoupledBudgetBooksHostBytesAndCouplingLateThrows) {
  auto budget = std::make_shared<MemoryBudget>(1000 * kMiB, std::array<std::uint64_t, 4>{800 * kMiB, 600 * kMiB,
                                                                                          400 * kMiB, 200 * kMiB});
  WorkScheduler scheduler;
  {
    WorkAcquireResult busy = scheduler.TryAcquire(2, Raw(1));
    try {
      scheduler.AttachBudget(budget);
      ADD_FAILURE() << "coupled while work runs";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()), "memory governor attached after work started");
    }
  }
  scheduler.AttachBudget(budget);

  WorkAcquireResult lease = scheduler.TryAcquire(2, Host(100 * kMiB));
  ASSERT_EQ(lease.code, kWorkAcquired);
  EXPECT_EQ(budget->Snapshot().tierUsed[1], 100 * kMiB);
  EXPECT_EQ(scheduler.Snapshot().freeHostBytes, 500 * kMiB);
  EXPECT_EQ(scheduler.CanEverAdmit(2, Host(700 * kMiB)), 2);
  EXPECT_EQ(scheduler.TryAcquire(2, Host(550 * kMiB)).code, kWorkDeferred) << "the budget refuses it now";

  EXPECT_TRUE(lease.lease->GrowHostBytes(150 * kMiB));
  EXPECT_EQ(budget->Snapshot().tierUsed[1], 150 * kMiB);
  EXPECT_EQ(scheduler.Snapshot().hostBytesInUse, 150 * kMiB);

  std::optional<MemoryLease> committed = lease.lease->DetachCommittedMemory(120 * kMiB);
  ASSERT_TRUE(committed);
  EXPECT_FALSE(lease.lease->engaged());
  BudgetSnapshot b = budget->Snapshot();
  EXPECT_EQ(b.tierUsed[0], 120 * kMiB);
  EXPECT_EQ(b.tierUsed[1], 0u);
  const WorkSchedulerSnapshot s = scheduler.Snapshot();
  EXPECT_EQ(s.hostBytesInUse, 0u);
  EXPECT_EQ(s.activeLeases[2], 0);
  committed.reset();
  EXPECT_EQ(budget->Snapshot().reserved, 0u);
}

TEST(WorkScheduler, AdmitReportsStatusesAndTimesThem) {
  WorkScheduler scheduler;
  WorkAdmissionPolicy policy;
  WorkAdmission zero = scheduler.Admit(0, 2, WorkRequest{}, policy, nullptr);
  EXPECT_EQ(AdmissionStatusName(zero.status), "invalid_request");
  EXPECT_EQ(AdmissionStatusName(scheduler.Admit(10, 2, Host(5), policy, nullptr).status), "invalid_request");

  WorkAdmission cancelled = scheduler.Admit(10, 2, WorkRequest{}, policy, [] { return true; });
  EXPECT_EQ(AdmissionStatusName(cancelled.status), "cancelled");
  EXPECT_GE(cancelled.elapsedMs, 0.0);
  EXPECT_FALSE(cancelled.lease);

  WorkAdmission urgent = scheduler.Admit(900 * kMiB, 0, WorkRequest{}, policy, nullptr);
  EXPECT_EQ(AdmissionStatusName(urgent.status), "acquired") << "urgent work runs alone beyond the host capacity";
  ASSERT_TRUE(urgent.lease);
  EXPECT_TRUE(urgent.lease->granted().soleUser);

  policy.tryOnce = true;
  WorkAdmission blocked = scheduler.Admit(10 * kMiB, 2, WorkRequest{}, policy, nullptr);
  EXPECT_EQ(AdmissionStatusName(blocked.status), "deferred");

  struct Mapping {
    int status;
    const char* name;
    std::int32_t outcome;
  };
  const Mapping mappings[] = {{0, "acquired", 0},        {1, "invalid_request", 8},
                              {2, "budget_unavailable", 1}, {3, "retained_capacity_unavailable", 9},
                              {4, "cancelled", 5},       {5, "timed_out", 9},
                              {6, "deferred", 9},        {7, "unknown", 8}};
  for (const Mapping& m : mappings) {
    EXPECT_EQ(AdmissionStatusName(m.status), m.name);
    EXPECT_EQ(AdmissionStatusToMemoryOutcome(m.status), m.outcome) << m.name;
  }
}

TEST(WorkScheduler, WaitForHigherClassesIdleFollowsUrgentLeases) {
  WorkScheduler scheduler;
  EXPECT_FALSE(scheduler.WaitForHigherClassesIdle(5, nullptr));
  std::optional<WorkLease> urgent = std::move(scheduler.TryAcquire(0, Raw(1)).lease);
  ASSERT_TRUE(urgent);
  EXPECT_TRUE(scheduler.WaitForHigherClassesIdle(0, nullptr));
  int polls = 0;
  EXPECT_FALSE(scheduler.WaitForHigherClassesIdle(2, [&] { return ++polls > 2; }));
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    urgent.reset();
  });
  EXPECT_TRUE(scheduler.WaitForHigherClassesIdle(2, nullptr));
  release.join();
}

TEST(WorkScheduler, ForegroundRequestOutwaitsItsDeadlineOnlyWhenSwitchedOn) {
  WorkScheduler scheduler;
  WorkRequest foreground = Gpu();
  foreground.foreground = true;
  std::optional<WorkLease> gpu = std::move(scheduler.TryAcquire(2, Gpu()).lease);
  ASSERT_TRUE(gpu);
  EXPECT_EQ(scheduler.AcquireWithin(0, foreground, Clock::now() + 20ms, {}, nullptr, false).code, kWorkTimedOut);

  scheduler.SetForegroundSwitch(true);
  std::atomic<int> code{-1};
  std::thread waiter([&] {
    WorkAcquireResult r = scheduler.AcquireWithin(0, foreground, Clock::now() + 20ms, {}, nullptr, false);
    code = r.code;
    std::this_thread::sleep_for(30ms);  // hold the foreground token a little
  });
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(code.load(), -1) << "gave up at its deadline";
  EXPECT_EQ(scheduler.Snapshot().waiters[0], 1);
  gpu.reset();
  scheduler.WaitWhileForegroundActive(nullptr);  // returns once the foreground lease is gone
  waiter.join();
  EXPECT_EQ(code.load(), kWorkAcquired);
  EXPECT_EQ(scheduler.Snapshot().gpuInUse, 0);
}

TEST(WorkScheduler, ThrowingCancelPredicateLeavesNoWaiterOrCounts) {
  WorkScheduler scheduler;
  WorkAcquireResult held = scheduler.TryAcquire(3, WorkRequest{});
  EXPECT_THROW(scheduler.Acquire(3, Raw(1), []() -> bool { throw std::runtime_error("cancel check"); }),
               std::runtime_error);
  const WorkSchedulerSnapshot s = scheduler.Snapshot();
  EXPECT_EQ(s.waiters[3], 0);
  EXPECT_EQ(s.rawDecodesInUse, 0);
}

}  // namespace
}  // namespace vell
