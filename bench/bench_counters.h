// Counters and thread settings shared by the per-megapixel benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/threads/thread_budget.h"

namespace vell::bench {

// Adds "ms_per_MP", the milliseconds one iteration spends per megapixel of
// an image of `megapixels`.
inline void ReportMsPerMegapixel(benchmark::State& state, double megapixels) {
  state.counters["ms_per_MP"] = benchmark::Counter(megapixels * static_cast<double>(state.iterations()) / 1000.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// With `oneThread`, holds every extra thread of the process budget, so the
// program's parallel helpers run on the calling thread alone; otherwise
// holds nothing.
inline std::unique_ptr<ExtraThreadLease> HoldExtraThreads(bool oneThread) {
  if (!oneThread) return nullptr;
  return std::make_unique<ExtraThreadLease>(AvailableExtraThreads());
}

}  // namespace vell::bench
