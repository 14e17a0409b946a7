#include "foundation/threads/parallel_batch.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "foundation/threads/thread_budget.h"

namespace vell {
namespace {

// A keep-running check that throws counts as "stop".
bool ShouldGoOn(const BatchSpec& spec) {
  if (!spec.keepRunning) return true;
  try {
    return spec.keepRunning();
  } catch (...) {
    return false;
  }
}

std::int32_t RunOneItem(const BatchSpec& spec, std::uint64_t index, bool inCap) {
  if (!ShouldGoOn(spec)) return kBatchItemCancelled;
  if (!spec.runItem) return kBatchItemNotRun;
  try {
    const std::int32_t code = spec.runItem(index, inCap);
    if (spec.keepRunning && !ShouldGoOn(spec)) return kBatchItemCancelled;
    return code;
  } catch (...) {
    return ShouldGoOn(spec) ? kBatchItemNotRun : kBatchItemCancelled;
  }
}

// Processes [first, end) on up to `threads` threads (1 or 2): the caller and
// the helpers the process-wide thread budget can spare, up to threads - 1,
// take indices from one shared counter.
void RunRange(const BatchSpec& spec, std::uint64_t first, std::uint64_t end, int threads, bool inCap,
              std::vector<std::int32_t>& codes) {
  std::atomic<std::uint64_t> next{first};
  auto worker = [&] {
    for (;;) {
      const std::uint64_t index = next.fetch_add(1);
      if (index >= end) return;
      const std::int32_t code = RunOneItem(spec, index, inCap);
      if (index < codes.size()) codes[static_cast<std::size_t>(index)] = code;
    }
  };
  const ExtraThreadLease lease(threads - 1);
  std::vector<std::thread> helpers;
  for (int i = 0; i < lease.taken(); ++i) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error& error) {
      // Helpers already started finish the range with the caller.
      if (helpers.empty()) throw std::system_error(error.code(), "thread constructor failed");
      break;
    }
  }
  worker();
  for (auto& helper : helpers) helper.join();
}

}  // namespace

BatchSummary RunParallelBatch(const BatchSpec& spec) {
  const std::uint64_t n = std::min(spec.itemCap, spec.itemTotal);
  BatchSummary summary;
  summary.codes.assign(static_cast<std::size_t>(n), kBatchItemNotRun);

  if (!ShouldGoOn(spec)) {
    std::fill(summary.codes.begin(), summary.codes.end(), kBatchItemCancelled);
  } else {
    const std::uint64_t chunk = std::max<std::uint64_t>(spec.chunkSize, 1);
    for (std::uint64_t first = 0; first < n;) {
      const std::uint64_t end = n - first > chunk ? first + chunk : n;
      BatchChunkPlan plan;
      if (spec.prepareChunk) plan = spec.prepareChunk(first, end);
      const int threads = (spec.prepareChunk && plan.parallelism >= 2) ? 2 : 1;
      RunRange(spec, first, end, threads, true, summary.codes);
      if (spec.progress) {
        try {
          spec.progress(end);
        } catch (...) {
        }
      }
      plan.resource.reset();
      first = end;
    }
    if (n < spec.itemTotal) RunRange(spec, n, spec.itemTotal, 1, false, summary.codes);
  }

  for (const std::int32_t code : summary.codes) {
    switch (code) {
      case kBatchItemDone: ++summary.done; break;
      case kBatchItemAlternate: ++summary.alternate; break;
      case kBatchItemCancelled: ++summary.cancelled; break;
      case kBatchItemNotRun: ++summary.notRun; break;
      default: break;
    }
  }
  if (spec.completion) {
    try {
      spec.completion(summary);
    } catch (...) {
    }
  }
  return summary;
}

}  // namespace vell
