// Film analysis over a roll: the per-frame fan-out of the roll's base
// density over 36 frames, the admission and auto exposure of one frame, and
// the roll auto exposure with its memory.
//
// - BM_RunPerFrameParallel/<long edge>/<threads>: 36 frames of density
//   samples at the default analysis long edge (512) and at 2048; threads 0
//   runs as the program does (threads from the budget, up to the hardware),
//   1 holds the whole budget so that one worker (the caller) does it all.
// - BM_FrameAdmissionAndExposure/<long edge> next to BM_PlainLuminanceSort:
//   CollectAnalysisSamples of the frame's density, then
//   EstimateFrameAutoExposure of its codes with the admission mask, against
//   one cv::sort of the frame's luminance.
// - BM_RollAutoExposure/<long edge>: EstimateRollAutoExposure over the 36
//   frames; "peak_MiB_above_start" is the growth of the process's peak
//   resident memory (VmHWM, reset before the run) over its resident memory
//   at the start, next to "frame_MiB", the size of one frame's codes. Large
//   blocks are mapped and unmapped by malloc for this one (a fixed mmap
//   threshold), so freed frames do not stay resident and hide the peak.
//
// The roll is bench_density_roll.h's.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/bench_counters.h"
#include "bench/bench_density_roll.h"
#include "bench/bench_resident_memory.h"
#include "bench/program_thread_settings.h"
#include "engine/film/analysis/analysis_samples.h"
#include "engine/film/analysis/auto_exposure.h"
#include "engine/film/fit/per_frame_fan_out.h"
#include "foundation/threads/thread_budget.h"

namespace {

constexpr int kFrames = vell::bench::kRollFrames;
constexpr int kDistinctFrames = vell::bench::kDistinctRollFrames;

const std::vector<vell::RollFrameStat>& Roll(int longEdge) { return vell::bench::DensityRoll(longEdge); }

// Normalised codes of a density frame: a plain print curve.
cv::Mat CodesFrom(const cv::Mat& density) {
  cv::Mat codes(density.size(), CV_32FC3);
  for (int y = 0; y < density.rows; ++y) {
    const auto* d = density.ptr<cv::Vec3d>(y);
    auto* c = codes.ptr<cv::Vec3f>(y);
    for (int x = 0; x < density.cols; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        c[x][ch] = static_cast<float>((95.0 + 800.0 * (1.0 - std::exp(-(d[x][ch] - 0.2 * ch)))) / 1023.0);
      }
    }
  }
  return codes;
}

const std::vector<cv::Mat>& RollCodes(int longEdge) {
  static std::map<int, std::vector<cv::Mat>> rolls;
  std::vector<cv::Mat>& codes = rolls[longEdge];
  if (codes.empty()) {
    const std::vector<vell::RollFrameStat>& roll = Roll(longEdge);
    for (int k = 0; k < kFrames; ++k) {
      codes.push_back(k < kDistinctFrames ? CodesFrom(roll[static_cast<std::size_t>(k)].samples)
                                          : codes[static_cast<std::size_t>(k % kDistinctFrames)]);
    }
  }
  return codes;
}

void BM_RunPerFrameParallel(benchmark::State& state) {
  const auto& roll = Roll(static_cast<int>(state.range(0)));
  const auto lease = vell::bench::HoldExtraThreads(state.range(1) == 1);
  vell::RollStatisticsSettings statistics;
  statistics.tailPercentile = 5.0;
  statistics.framePercentile = 50.0;
  const std::vector<std::uint8_t> enabled(roll.size(), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vell::RunPerFrameParallel(roll, enabled, statistics, {}, true));
  }
  state.counters["ms_per_frame"] = benchmark::Counter(
      kFrames * static_cast<double>(state.iterations()) / 1000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrameAdmissionAndExposure(benchmark::State& state) {
  const int longEdge = static_cast<int>(state.range(0));
  const cv::Mat& density = Roll(longEdge)[5].samples;
  const cv::Mat& codes = RollCodes(longEdge)[5];
  const vell::FilmAnalysisSettings settings;
  for (auto _ : state) {
    const vell::AnalysisSampleAdmission admission = vell::CollectAnalysisSamples(density);
    benchmark::DoNotOptimize(vell::EstimateFrameAutoExposure(codes, settings, {}, admission.mask));
  }
}

void BM_PlainLuminanceSort(benchmark::State& state) {
  const cv::Mat& codes = RollCodes(static_cast<int>(state.range(0)))[5];
  cv::Mat luminance(1, static_cast<int>(codes.total()), CV_64FC1);
  for (auto _ : state) {
    state.PauseTiming();
    auto* l = luminance.ptr<double>(0);
    const auto* c = codes.ptr<cv::Vec3f>(0);
    for (std::size_t i = 0; i < codes.total(); ++i) {
      l[i] = 1023.0 * (0.2126 * c[i][0] + 0.7152 * c[i][1] + 0.0722 * c[i][2]);
    }
    state.ResumeTiming();
    cv::Mat sorted;
    cv::sort(luminance, sorted, cv::SORT_EVERY_ROW | cv::SORT_ASCENDING);
    benchmark::DoNotOptimize(sorted.data);
  }
}

void BM_RollAutoExposure(benchmark::State& state) {
  const int longEdge = static_cast<int>(state.range(0));
  const std::vector<cv::Mat>& codes = RollCodes(longEdge);
  const vell::FilmAnalysisSettings settings;
  const auto provider = [&](int i) { return vell::AutoExposureFrame{codes[static_cast<std::size_t>(i)], {}}; };
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const double start = vell::bench::ProcStatusMiB("VmRSS");
  const bool reset = vell::bench::ResetPeakResident();
  for (auto _ : state) {
    benchmark::DoNotOptimize(vell::EstimateRollAutoExposure(kFrames, provider, settings));
  }
  if (reset) state.counters["peak_MiB_above_start"] = vell::bench::ProcStatusMiB("VmHWM") - start;
  state.counters["frame_MiB"] = static_cast<double>(codes.front().total() * codes.front().elemSize()) / 1048576.0;
}

}  // namespace

BENCHMARK(BM_RunPerFrameParallel)
    ->ArgsProduct({{512, 2048}, {0, 1}})
    ->ArgNames({"long_edge", "one_worker"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrameAdmissionAndExposure)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLuminanceSort)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollAutoExposure)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
