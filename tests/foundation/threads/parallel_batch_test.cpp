#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/threads/parallel_batch.h"

namespace vell {
namespace {

TEST(ParallelBatch, ChunkSizeZeroMeansOneItemPerChunkWithProgressAfterEach) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
  std::vector<std::uint64_t> progress;
  BatchSpec spec;
  spec.itemCap = 4;
  spec.itemTotal = 4;
  spec.chunkSize = 0;
  spec.prepareChunk = [&](std::uint64_t first, std::uint64_t end) {
    chunks.emplace_back(first, end);
    return BatchChunkPlan{};
  };
  spec.runItem = [](std::uint64_t index, bool) { return index % 2 == 0 ? kBatchItemDone : kBatchItemAlternate; };
  spec.progress = [&](std::uint64_t finished) { progress.push_back(finished); };
  const BatchSummary summary = RunParallelBatch(spec);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expectedChunks{{0, 1}, {1, 2}, {2, 3}, {3, 4}};
  EXPECT_EQ(chunks, expectedChunks);
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(summary.codes, (std::vector<std::int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(summary.done, 2);
  EXPECT_EQ(summary.alternate, 2);
}

TEST(ParallelBatch, LargeHintRunsTheChunkOnExactlyTwoThreadsAndHoldsTheResource) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  auto resource = std::make_shared<int>(0);
  std::weak_ptr<int> watch = resource;
  bool resourceAliveDuringChunk = true;
  BatchSpec spec;
  spec.itemCap = 64;
  spec.itemTotal = 64;
  spec.chunkSize = 64;
  spec.prepareChunk = [&](std::uint64_t, std::uint64_t) {
    BatchChunkPlan plan{8, std::move(resource)};
    return plan;
  };
  spec.runItem = [&](std::uint64_t, bool) {
    const int now = inside.fetch_add(1) + 1;
    int seen = maxInside.load();
    while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
      if (watch.expired()) resourceAliveDuringChunk = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inside.fetch_sub(1);
    return kBatchItemDone;
  };
  const BatchSummary summary = RunParallelBatch(spec);
  EXPECT_EQ(summary.done, 64);
  EXPECT_LE(maxInside.load(), 2);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_TRUE(resourceAliveDuringChunk);
  EXPECT_TRUE(watch.expired()) << "the chunk's resource outlived the batch";
}

TEST(ParallelBatch, StoppedBeforeTheStartCancelsEveryItemAndRunsNone) {
  std::atomic<int> calls{0};
  bool completed = false;
  BatchSpec spec;
  spec.itemCap = 5;
  spec.itemTotal = 7;
  spec.keepRunning = [] { return false; };
  spec.runItem = [&](std::uint64_t, bool) {
    ++calls;
    return kBatchItemDone;
  };
  spec.completion = [&](const BatchSummary& summary) { completed = summary.cancelled == 5; };
  const BatchSummary summary = RunParallelBatch(spec);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(summary.cancelled, 5);
  EXPECT_EQ(summary.codes.size(), 5u);
  EXPECT_TRUE(completed);
}

TEST(ParallelBatch, ItemsBeyondTheCapRunAfterwardsWithoutResults) {
  std::vector<std::pair<std::uint64_t, bool>> order;
  BatchSpec spec;
  spec.itemCap = 3;
  spec.itemTotal = 5;
  spec.runItem = [&](std::uint64_t index, bool inCap) {
    order.emplace_back(index, inCap);
    return kBatchItemDone;
  };
  const BatchSummary summary = RunParallelBatch(spec);
  const std::vector<std::pair<std::uint64_t, bool>> expected{
      {0, true}, {1, true}, {2, true}, {3, false}, {4, false}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(summary.codes.size(), 3u);
  EXPECT_EQ(summary.done, 3);
}

TEST(ParallelBatch, ThrowingCallablesNeverEscapeAndMapToTheirCodes) {
  std::atomic<bool> stop{false};
  BatchSpec spec;
  spec.itemCap = 5;
  spec.itemTotal = 5;
  spec.keepRunning = [&] { return !stop.load(); };
  spec.runItem = [&](std::uint64_t index, bool) -> std::int32_t {
    switch (index) {
      case 0: return kBatchItemDone;
      case 1: throw std::runtime_error("item failed while running");  // not run
      case 2: stop = true; throw std::runtime_error("item failed during stop");  // cancelled
      default: return kBatchItemDone;  // never reached: stopped
    }
  };
  spec.progress = [](std::uint64_t) { throw std::runtime_error("progress"); };
  spec.completion = [](const BatchSummary&) { throw std::runtime_error("completion"); };
  BatchSummary summary;
  ASSERT_NO_THROW(summary = RunParallelBatch(spec));
  EXPECT_EQ(summary.codes, (std::vector<std::int32_t>{0, 3, 2, 2, 2}));
  EXPECT_EQ(summary.notRun, 1);
  EXPECT_EQ(summary.cancelled, 3);
}

TEST(ParallelBatch, SuccessfulItemFinishedAfterAStopCountsAsCancelled) {
  BatchSpec spec;
  spec.itemCap = 1;
  spec.itemTotal = 1;
  std::atomic<bool> stop{false};
  spec.keepRunning = [&] { return !stop.load(); };
  spec.runItem = [&](std::uint64_t, bool) {
    stop = true;
    return kBatchItemDone;
  };
  EXPECT_EQ(RunParallelBatch(spec).codes, (std::vector<std::int32_t>{2}));
}

TEST(ParallelBatch, NoItemFunctionLeavesItemsNotRunAndPreparationErrorsPropagate) {
  BatchSpec spec;
  spec.itemCap = 2;
  spec.itemTotal = 2;
  EXPECT_EQ(RunParallelBatch(spec).notRun, 2);
  spec.prepareChunk = [](std::uint64_t, std::uint64_t) -> BatchChunkPlan {
    throw std::runtime_error("prepare");
  };
  EXPECT_THROW(RunParallelBatch(spec), std::runtime_error);
}

}  // namespace
}  // namespace vell
