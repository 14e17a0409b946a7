// A small parallel batch runner: processes a numbered list of items in
// chunks on at most two threads, with a cancellation check, progress and one
// result code per item. The second thread comes from the process-wide thread
// budget (foundation/threads/thread_budget.h); when the budget has none to spare,
// the chunk runs on the calling thread alone, with the same results.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vell {

// Per-item result codes.
enum BatchItemCode : std::int32_t {
  kBatchItemDone = 0,
  kBatchItemAlternate = 1,  // the item function's own second outcome
  kBatchItemCancelled = 2,
  kBatchItemNotRun = 3,  // also: the item function threw while the batch ran on
};

struct BatchSummary {
  std::int32_t done = 0;
  std::int32_t alternate = 0;
  std::int32_t cancelled = 0;
  std::int32_t notRun = 0;
  std::vector<std::int32_t> codes;  // one per item below the cap
};

// What a chunk preparation hands back: a parallelism hint (below 2 runs the
// chunk on one thread, anything larger on two) and a resource that is kept
// alive while the chunk runs.
struct BatchChunkPlan {
  std::int32_t parallelism = 1;
  std::shared_ptr<void> resource;
};

struct BatchSpec {
  // Items below min(itemCap, itemTotal) are processed with results; items
  // from there up to itemTotal are processed afterwards without results.
  std::uint64_t itemCap = 0;
  std::uint64_t itemTotal = 0;
  std::uint64_t chunkSize = 1;  // 0 and 1 both mean one item per chunk
  std::function<bool()> keepRunning;  // true: go on; may be empty
  std::function<BatchChunkPlan(std::uint64_t first, std::uint64_t end)> prepareChunk;
  std::function<std::int32_t(std::uint64_t index, bool inCap)> runItem;
  std::function<void(std::uint64_t finished)> progress;
  std::function<void(const BatchSummary&)> completion;
};

// Runs the batch. The callables may be called from two threads at once.
// Exceptions of the item function, keep-running check, progress and
// completion are absorbed; those of the chunk preparation propagate, and a
// helper thread that cannot be started throws std::system_error
// ("thread constructor failed").
BatchSummary RunParallelBatch(const BatchSpec& spec);

}  // namespace vell
