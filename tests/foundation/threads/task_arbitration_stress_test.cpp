// Many threads take and give back budget leases, work leases and saves at
// once. Run under ThreadSanitizer (build type tsan) this also checks the
// lock order between scheduler and budget; in every build it checks that no
// lease is lost or counted twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/threads/active_task_state.h"
#include "foundation/memory/memory_budget.h"
#include "foundation/threads/work_scheduler.h"

namespace vell {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1ull << 20;

struct Fixture {
  std::shared_ptr<MemoryBudget> budget = std::make_shared<MemoryBudget>(
      512 * kMiB, std::array<std::uint64_t, 4>{256 * kMiB, 256 * kMiB, 128 * kMiB, 64 * kMiB});
  ActiveTaskState state;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> heldBytes{0};  // what the test believes is booked
  std::atomic<int> violations{0};
  std::atomic<int> acquired{0};

  void CheckInvariants() {
    const BudgetSnapshot b = budget->Snapshot();
    if (b.reserved > b.total) ++violations;
    for (int tier = 0; tier < kMemoryTierCount; ++tier) {
      if (b.tierUsed[tier] > b.tierCapacity[tier]) ++violations;
    }
    const WorkSchedulerSnapshot s = state.scheduler().Snapshot();
    if (s.sourceReadsInUse > s.sourceReadCapacity || s.rawDecodesInUse > s.rawDecodeCapacity ||
        s.gpuInUse > s.gpuCapacity || s.cameraReadsInUse > s.cameraReadCapacity || s.sourceReadsInUse < 0 ||
        s.gpuInUse < 0) {
      ++violations;
    }
    for (int c = 0; c < kWorkClassCount; ++c) {
      if (s.activeLeases[c] > s.classLimits[c] || s.activeLeases[c] < 0) ++violations;
    }
  }
};

void SchedulerWorker(Fixture& f, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  while (!f.stop.load()) {
    const int workClass = 1 + pick(4);
    WorkRequest request;
    request.sourceReads = pick(3);
    request.cameraReads = request.sourceReads > 0 ? pick(2) : 0;
    request.rawDecodes = pick(2);
    request.hostBytes = (1 + pick(64)) * kMiB;
    const bool cancelEarly = pick(8) == 0;
    int polls = 0;
    auto cancel = [&] { return f.stop.load() || (cancelEarly && ++polls > 1); };
    try {
      WorkAcquireResult result = f.state.scheduler().AcquireWithin(
          workClass, request, WorkScheduler::Clock::now() + 50ms, {}, cancel, false);
      if (result.code != kWorkAcquired) continue;
      ++f.acquired;
      WorkLease lease = std::move(*result.lease);
      f.heldBytes += static_cast<std::int64_t>(lease.granted().hostBytes);
      f.CheckInvariants();
      switch (pick(5)) {
        case 0:
          if (lease.granted().gpuCompute == 0) f.state.scheduler().YieldAndReacquire(lease, cancel);
          break;
        case 1: {
          const std::uint64_t before = lease.granted().hostBytes;
          if (lease.GrowHostBytes(before + 4 * kMiB)) f.heldBytes += static_cast<std::int64_t>(4 * kMiB);
          break;
        }
        case 2: {
          const std::uint64_t before = lease.granted().hostBytes;
          std::optional<MemoryLease> committed = lease.DetachCommittedMemory(before / 2 + 1);
          if (!committed) break;
          f.heldBytes -= static_cast<std::int64_t>(before - committed->request().bytes);
          std::this_thread::yield();
          f.heldBytes -= static_cast<std::int64_t>(committed->request().bytes);
          continue;  // the work lease is already given back
        }
        case 3:
          f.heldBytes -= static_cast<std::int64_t>(lease.granted().hostBytes);
          throw std::runtime_error("worker failed");  // the lease must still be given back
        default:
          break;
      }
      std::this_thread::yield();
      f.heldBytes -= static_cast<std::int64_t>(lease.granted().hostBytes);
    } catch (const std::runtime_error&) {
    }
  }
}

void BudgetWorker(Fixture& f, unsigned seed) {
  std::mt19937 rng(seed);
  while (!f.stop.load()) {
    MemoryRequest request;
    request.tier = static_cast<std::uint8_t>(rng() % 3);
    request.bytes = (1 + rng() % 48) * kMiB;
    const int priority = static_cast<int>(rng() % 5);
    MemoryAcquireResult result = f.budget->Acquire(priority, request, MemoryBudget::Clock::now() + 30ms, {},
                                                   [&] { return f.stop.load(); }, 1 + static_cast<int>(rng() % 2));
    if (result.code != kMemoryAcquired) continue;
    f.heldBytes += static_cast<std::int64_t>(request.bytes);
    f.CheckInvariants();
    std::this_thread::yield();
    f.heldBytes -= static_cast<std::int64_t>(request.bytes);
    result.lease.reset();
  }
}

void CommandWorker(Fixture& f, unsigned seed) {
  std::mt19937 rng(seed);
  while (!f.stop.load()) {
    const auto command = static_cast<CommandKind>(rng() % kCommandKindCount);
    const ArbitrationResult result = ArbitrateCommand(f.state, f.state.TakeSnapshot(rng() % 4 == 0), command);
    if (result.run && result.start.kind != TaskKind::Save && f.state.TryBegin(result.start.kind)) {
      WorkerScope scope = f.state.EnterWorkerScope();
      std::this_thread::yield();
      f.state.End();
    }
    if (command == CommandKind::Save) {
      SaveTaskLease save = f.state.TryBeginSave();
      if (!save.ok()) continue;
      const std::uint64_t id = save.saveId();
      save.AdvancePhase(2);
      std::this_thread::yield();
      switch (rng() % 3) {
        case 0: {
          CloseAfterSaveHandle handle = save.Complete();
          if (handle) TakeCloseAfterSave(handle);
          break;
        }
        case 1:
          f.state.FinishSave(id, 2);
          break;
        default:
          break;  // abandoned by the destructor
      }
      save = SaveTaskLease();
      f.state.TryTakeCloseAfterSave(id);
    }
  }
}

void CouplingWorker(Fixture& f) {
  while (!f.stop.load()) {
    try {
      f.state.scheduler().AttachBudget(f.budget);  // the same budget: harmless when it succeeds
    } catch (const std::logic_error&) {
    }
    f.CheckInvariants();
    std::this_thread::sleep_for(1ms);
  }
}

TEST(TaskArbitrationStress, NoLeaseIsLostOrCountedTwice) {
  Fixture f;
  f.state.scheduler().AttachBudget(f.budget);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 4; ++i) threads.emplace_back(SchedulerWorker, std::ref(f), 100 + i);
  for (unsigned i = 0; i < 2; ++i) threads.emplace_back(BudgetWorker, std::ref(f), 200 + i);
  for (unsigned i = 0; i < 2; ++i) threads.emplace_back(CommandWorker, std::ref(f), 300 + i);
  threads.emplace_back(CouplingWorker, std::ref(f));
  std::this_thread::sleep_for(1500ms);
  f.stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(f.violations.load(), 0);
  EXPECT_GT(f.acquired.load(), 0);
  EXPECT_EQ(f.heldBytes.load(), 0);
  const BudgetSnapshot b = f.budget->Snapshot();
  EXPECT_EQ(b.reserved, 0u);
  for (int tier = 0; tier < kMemoryTierCount; ++tier) EXPECT_EQ(b.tierUsed[tier], 0u) << "tier " << tier;
  for (int p = 0; p < kMemoryPriorityCount; ++p) {
    EXPECT_EQ(b.activeLeases[p], 0) << "priority " << p;
    EXPECT_EQ(b.waiters[p], 0) << "priority " << p;
  }
  const WorkSchedulerSnapshot s = f.state.scheduler().Snapshot();
  EXPECT_EQ(s.sourceReadsInUse, 0);
  EXPECT_EQ(s.rawDecodesInUse, 0);
  EXPECT_EQ(s.gpuInUse, 0);
  EXPECT_EQ(s.cameraReadsInUse, 0);
  EXPECT_EQ(s.hostBytesInUse, 0u);
  for (int c = 0; c < kWorkClassCount; ++c) {
    EXPECT_EQ(s.activeLeases[c], 0) << "class " << c;
    EXPECT_EQ(s.waiters[c], 0) << "class " << c;
  }
  EXPECT_EQ(f.state.CurrentTaskKind(false), TaskKind::Idle);
  EXPECT_TRUE(f.state.WaitUntilIdle(0));
  EXPECT_FALSE(f.state.PeekPendingRequest().present);
}

}  // namespace
}  // namespace vell
