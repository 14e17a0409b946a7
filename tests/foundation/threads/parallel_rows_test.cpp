#include "foundation/threads/parallel_rows.h"

#include "foundation/threads/parallel_batch.h"
#include "foundation/threads/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(ParallelRows, BandsCoverEveryRowOnceWithTheTallerBandsFirst) {
  struct Case {
    int rows;
    int bands;
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
      {7, 7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
      {3, 9, {{0, 1}, {1, 2}, {2, 3}}},  // never more bands than rows
      {5, 0, {{0, 5}}},                  // at least one band
      {0, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows in " << c.bands);
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    ParallelRows(c.rows, c.bands, [&](int first, int end) {
      const std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(first, end);
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(ParallelRows, ABandsExceptionReachesTheCallerAfterEveryBandRan) {
  std::atomic<int> ran(0);
  EXPECT_THROW(ParallelRows(40, 8,
                            [&](int first, int) {
                              ++ran;
                              if (first == 0) throw std::runtime_error("band failed");
                            }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 8);
}

TEST(ParallelRows, BandCountFollowsThePixelCount) {
  EXPECT_EQ(RowBandCount(0), 1);
  EXPECT_EQ(RowBandCount(262143), 1);
  EXPECT_GE(RowBandCount(24000000), 1);
  EXPECT_LE(RowBandCount(24000000), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_EQ(RowBandCount(24000000, 1), 1);
  EXPECT_EQ(RowBandCount(3 * 262144, 2), std::min(2, HardwareThreadCount()));
}

TEST(ParallelRows, ABudgetOfOneStaysOnTheCallingThread) {
  std::vector<std::pair<int, int>> seen;
  std::set<std::thread::id> threads;
  ParallelRows(1000, 1, [&](int first, int end) {
    seen.emplace_back(first, end);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1000}}));
  EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

TEST(ThreadBudget, LeasesTakeWhatIsLeftAndGiveItBack) {
  const int before = AvailableExtraThreads();
  EXPECT_EQ(before, HardwareThreadCount() - 1);
  {
    const ExtraThreadLease none(0);
    EXPECT_EQ(none.taken(), 0);
    const ExtraThreadLease negative(-3);
    EXPECT_EQ(negative.taken(), 0);
    const ExtraThreadLease first(1);
    EXPECT_EQ(first.taken(), std::min(1, before));
    const ExtraThreadLease rest(before + 5);
    EXPECT_EQ(rest.taken(), before - first.taken());
    EXPECT_EQ(AvailableExtraThreads(), 0);
    const ExtraThreadLease empty(4);
    EXPECT_EQ(empty.taken(), 0);
  }
  EXPECT_EQ(AvailableExtraThreads(), before);
}

// With the budget spent elsewhere, a pass and a batch run on the calling
// thread alone and still produce every band and every item code.
TEST(ThreadBudget, ASpentBudgetRunsTheWorkOnTheCallingThread) {
  const ExtraThreadLease everything(AvailableExtraThreads());
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<std::pair<int, int>> seen;
  ParallelRows(10, 4, [&](int first, int end) {
    const std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(first, end);
    threads.insert(std::this_thread::get_id());
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));

  BatchSpec spec;
  spec.itemCap = 6;
  spec.itemTotal = 6;
  spec.chunkSize = 6;
  spec.prepareChunk = [](std::uint64_t, std::uint64_t) { return BatchChunkPlan{2, nullptr}; };
  spec.runItem = [&](std::uint64_t index, bool) {
    const std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    return index % 3 == 0 ? kBatchItemAlternate : kBatchItemDone;
  };
  const BatchSummary summary = RunParallelBatch(spec);
  EXPECT_EQ(summary.codes, (std::vector<std::int32_t>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

// Passes inside a pass share one budget: never more threads at work than the
// machine has, every cell done once, the budget whole again afterwards.
TEST(ThreadBudget, NestedPassesNeverOversubscribe) {
  const int before = AvailableExtraThreads();
  const int hardware = HardwareThreadCount();
  constexpr int kOuter = 24;
  constexpr int kInner = 16;
  std::vector<std::atomic<int>> cells(kOuter * kInner);
  std::atomic<int> working(0);
  std::atomic<int> mostWorking(0);
  ParallelRows(kOuter, hardware, [&](int first, int end) {
    for (int outer = first; outer < end; ++outer) {
      ParallelRows(kInner, hardware, [&](int innerFirst, int innerEnd) {
        const int now = working.fetch_add(1) + 1;
        int seen = mostWorking.load();
        while (now > seen && !mostWorking.compare_exchange_weak(seen, now)) {
        }
        for (int inner = innerFirst; inner < innerEnd; ++inner) cells[outer * kInner + inner].fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        working.fetch_sub(1);
      });
    }
  });
  for (const std::atomic<int>& cell : cells) EXPECT_EQ(cell.load(), 1);
  EXPECT_GE(mostWorking.load(), 1);
  EXPECT_LE(mostWorking.load(), hardware);
  EXPECT_EQ(AvailableExtraThreads(), before);
}

}  // namespace
}  // namespace vell
