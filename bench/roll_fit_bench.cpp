// The colour roll fit over a 36-frame roll (bench_density_roll.h, turned
// back into transmittance) at the default analysis long edge (512) and at
// 2048, as the program runs it.
//
// - BM_FitRollPlan/<long edge>: every frame's density, sample admission and
//   frame analysis (FitPerFrameModel mode 0) spread over all cores, then
//   FitRollModel on the calling thread. "frames_ms" and "roll_fit_ms" are
//   the two parts, "peak_MiB_above_start" the resident memory it reached.
// - BM_RollFitOnly/<long edge>: FitRollModel alone on the same frame
//   statistics; BM_BuildDualAnchorModel/<long edge> beside it is the
//   reference: the dual-anchor model on those statistics.
// - BM_CancelRollFit/<long edge>/<delay ms>: FitRollModel on another thread,
//   cancelled after the delay; "cancel_latency_ms" is the longest time from
//   the cancellation to the fit's return ("cancelled" is checked).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/bench_density_roll.h"
#include "bench/bench_resident_memory.h"
#include "bench/program_thread_settings.h"
#include "engine/film/fit/film_fit_backend.h"
#include "engine/film/roll_model/dual_anchor_model.h"
#include "foundation/threads/parallel_rows.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The roll's frames as linear transmittance (CV_32FC3), built once per long
// edge; the 36 entries share the distinct frames.
const std::vector<cv::Mat>& TransmittanceRoll(int longEdge) {
  static std::map<int, std::vector<cv::Mat>> rolls;
  std::vector<cv::Mat>& roll = rolls[longEdge];
  if (roll.empty()) {
    std::vector<cv::Mat> distinct;
    for (int k = 0; k < vell::bench::kDistinctRollFrames; ++k) {
      cv::Mat density = vell::bench::DensityFrame(longEdge, k);
      cv::Mat t;
      cv::exp(density * -std::log(10.0), t);
      cv::Mat f;
      t.convertTo(f, CV_32FC3);
      distinct.push_back(f);
    }
    for (int k = 0; k < vell::bench::kRollFrames; ++k) {
      roll.push_back(distinct[static_cast<std::size_t>(k % vell::bench::kDistinctRollFrames)]);
    }
  }
  return roll;
}

std::vector<vell::RollFrameStat> FrameStatistics(vell::CpuFilmFitBackend& backend, const std::vector<cv::Mat>& roll) {
  const int n = static_cast<int>(roll.size());
  std::vector<vell::RollFrameStat> stats(roll.size());
  const vell::FilmAnalysisSettings settings;
  const int budget = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  vell::ParallelRows(n, std::min(n, budget), [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      vell::PerFrameFitRequest request;
      request.mode = 0;
      request.analysisImage = roll[static_cast<std::size_t>(i)];
      request.settings = settings;
      stats[static_cast<std::size_t>(i)] = backend.FitPerFrameModel(request, {}).frameStat;
    }
  });
  return stats;
}

const std::vector<vell::RollFrameStat>& RollStatistics(int longEdge) {
  static std::map<int, std::vector<vell::RollFrameStat>> stats;
  std::vector<vell::RollFrameStat>& s = stats[longEdge];
  if (s.empty()) {
    vell::CpuFilmFitBackend backend;
    s = FrameStatistics(backend, TransmittanceRoll(longEdge));
  }
  return s;
}

void BM_FitRollPlan(benchmark::State& state) {
  const std::vector<cv::Mat>& roll = TransmittanceRoll(static_cast<int>(state.range(0)));
  vell::CpuFilmFitBackend backend;
  const double start = vell::bench::ProcStatusMiB("VmRSS");
  const bool reset = vell::bench::ResetPeakResident();
  double framesMs = 0.0, fitMs = 0.0;
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    vell::RollFitRequest request;
    request.frames = FrameStatistics(backend, roll);
    const auto t1 = Clock::now();
    const vell::FilmFitResult fit = backend.FitRollModel(request, {});
    framesMs += Ms(t1 - t0);
    fitMs += Ms(Clock::now() - t1);
    ok = ok && fit.ok;
    benchmark::DoNotOptimize(fit.model.curve.trainCount);
  }
  if (!ok) state.SkipWithError("the roll fit failed on the benchmark roll");
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["frames_ms"] = framesMs / iterations;
  state.counters["roll_fit_ms"] = fitMs / iterations;
  if (reset) state.counters["peak_MiB_above_start"] = vell::bench::ProcStatusMiB("VmHWM") - start;
}

void BM_RollFitOnly(benchmark::State& state) {
  vell::RollFitRequest request;
  request.frames = RollStatistics(static_cast<int>(state.range(0)));
  vell::CpuFilmFitBackend backend;
  bool ok = true;
  for (auto _ : state) {
    const vell::FilmFitResult fit = backend.FitRollModel(request, {});
    ok = ok && fit.ok;
    benchmark::DoNotOptimize(fit.model.curve.trainCount);
  }
  if (!ok) state.SkipWithError("the roll fit failed on the benchmark roll");
}

void BM_BuildDualAnchorModel(benchmark::State& state) {
  vell::AnchorFitRequest request;
  request.frames = RollStatistics(static_cast<int>(state.range(0)));
  request.statistics.tailPercentile = 5.0;
  request.statistics.framePercentile = 50.0;
  bool ok = true;
  for (auto _ : state) {
    const vell::FilmFitResult result = vell::BuildDualAnchorModel(request, {});
    ok = ok && result.ok;
    benchmark::DoNotOptimize(result.model.curve.exposureAxisHigh);
  }
  if (!ok) state.SkipWithError("the dual-anchor model failed on the benchmark roll");
}

void BM_CancelRollFit(benchmark::State& state) {
  vell::RollFitRequest request;
  request.frames = RollStatistics(static_cast<int>(state.range(0)));
  const auto delay = std::chrono::milliseconds(state.range(1));
  vell::CpuFilmFitBackend backend;
  double worst = 0.0;
  bool cancelled = true;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    vell::EngineCallHooks hooks;
    hooks.isCancelled = [&] { return stop.load(); };
    vell::FilmFitResult fit;
    Clock::time_point returned;
    std::thread worker([&] {
      fit = backend.FitRollModel(request, hooks);
      returned = Clock::now();
    });
    std::this_thread::sleep_for(delay);
    const Clock::time_point asked = Clock::now();
    stop = true;
    worker.join();
    worst = std::max(worst, std::max(0.0, Ms(returned - asked)));
    cancelled = cancelled && fit.reason == "cancelled";
  }
  if (!cancelled) state.SkipWithError("a fit was not cancelled (it ended before the delay?)");
  state.counters["cancel_latency_ms"] = worst;
}

}  // namespace

BENCHMARK(BM_FitRollPlan)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollFitOnly)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDualAnchorModel)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelRollFit)
    ->ArgsProduct({{512, 2048}, {2, 20}})
    ->ArgNames({"long_edge", "delay_ms"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
