// The dual-anchor density model over a 36-frame roll of density samples
// (bench_density_roll.h) at the default analysis long edge (512) and at
// 2048, as the program runs it: the base densities through the per-frame
// fan-out on threads from the budget, then the bright-anchor block scan on
// the calling thread, frame after frame.
//
// - BM_BuildDualAnchorModel/<long edge>: the whole model; "fan_out_ms" and
//   "block_scan_ms" are the two stages' times per model from the model's own
//   stage timings, "ms_per_frame" the whole per frame of the roll.
// - BM_ReadRollOnce/<long edge>: the reference, one cv::sum over every
//   frame's samples on one thread: what reading the roll once costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/bench_density_roll.h"
#include "bench/program_thread_settings.h"
#include "engine/film/roll_model/dual_anchor_model.h"

namespace {

// Milliseconds accumulated from concurrent callbacks.
class StageClock {
 public:
  void Add(double ms) {
    double seen = total_.load();
    while (!total_.compare_exchange_weak(seen, seen + ms)) {
    }
  }
  double total() const { return total_.load(); }

 private:
  std::atomic<double> total_{0.0};
};

void BM_BuildDualAnchorModel(benchmark::State& state) {
  vell::AnchorFitRequest request;
  request.frames = vell::bench::DensityRoll(static_cast<int>(state.range(0)));
  request.statistics.tailPercentile = 5.0;
  request.statistics.framePercentile = 50.0;
  StageClock fanOut;
  StageClock blockScan;
  vell::EngineCallHooks hooks;
  hooks.onStageTimed = [&](const char* stage, int, double ms) {
    if (std::strcmp(stage, vell::kDualAnchorBaseStage) == 0) fanOut.Add(ms);
    if (std::strcmp(stage, vell::kDualAnchorBrightStage) == 0) blockScan.Add(ms);
  };
  bool ok = true;
  for (auto _ : state) {
    const vell::FilmFitResult result = vell::BuildDualAnchorModel(request, hooks);
    ok = ok && result.ok;
    benchmark::DoNotOptimize(result.model.curve.exposureAxisHigh);
  }
  if (!ok) state.SkipWithError("the dual-anchor model failed on the benchmark roll");
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["fan_out_ms"] = fanOut.total() / iterations;
  state.counters["block_scan_ms"] = blockScan.total() / iterations;
  state.counters["ms_per_frame"] = benchmark::Counter(vell::bench::kRollFrames * iterations / 1000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadRollOnce(benchmark::State& state) {
  const std::vector<vell::RollFrameStat>& roll = vell::bench::DensityRoll(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cv::Scalar total;
    for (const vell::RollFrameStat& frame : roll) total += cv::sum(frame.samples);
    benchmark::DoNotOptimize(total);
  }
}

}  // namespace

BENCHMARK(BM_BuildDualAnchorModel)
    ->Arg(512)
    ->Arg(2048)
    ->ArgName("long_edge")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadRollOnce)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
