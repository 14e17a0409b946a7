// The per-frame model operation of the fit backend on paired frames: a
// synthetic negative with its surrounding film, its companion capture with
// the companion's own film, and the embedded display configuration, so that
// mode 1 runs the whole paired road (film base, paired density fit with the
// companion refit, neutral regions, scene exposure). Mode 0 (the frame's
// statistics for the roll fit) runs on the same frames beside it.
//
// - BM_PairedPerFrameModel/<long edge>: mode 1 on one frame at the default
//   analysis long edge (512) and at 2048; "<stage>_ms" counters give each
//   paired stage's time per frame from the stages' own timings.
// - BM_RollFrameStatistics/<long edge>: mode 0 on the same frame.
// - BM_PairedRollModels: mode 1 over a 36-frame roll at 512, one frame per
//   worker on every hardware thread as the calibration run spreads them;
//   "ms_per_frame" is the wall time per frame of the roll.
// - BM_RollStatisticsRoll: mode 0 over the same roll, the same way.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/program_thread_settings.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/film/fit/film_fit_backend.h"
#include "foundation/threads/parallel_rows.h"
#include "foundation/threads/thread_budget.h"

namespace {

constexpr int kRollFrames = 36;
constexpr int kDistinctFrames = 6;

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

// A strip of film around a picture: the film base outside, a smooth scene
// with flat patches inside, grain everywhere; densities base + gamma
// (scene + tint) per channel.
cv::Mat FilmStrip(cv::Size size, cv::Rect picture, const cv::Vec3f& base, const cv::Vec3f& gamma, int k,
                  unsigned seed) {
  cv::Mat image(size, CV_32FC3);
  cv::Mat grain(size, CV_32FC3);
  cv::RNG rng(seed);
  rng.fill(grain, cv::RNG::NORMAL, 0.0, 0.004);
  for (int y = 0; y < size.height; ++y) {
    cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    const cv::Vec3f* noise = grain.ptr<cv::Vec3f>(y);
    for (int x = 0; x < size.width; ++x) {
      cv::Vec3f density = base;
      if (picture.contains({x, y})) {
        double u = static_cast<double>(x - picture.x) / picture.width;
        double v = static_cast<double>(y - picture.y) / picture.height;
        // Every other cell of a 12 x 8 grid is flat.
        const int cellU = static_cast<int>(u * 12.0);
        const int cellV = static_cast<int>(v * 8.0);
        if ((cellU + cellV) % 2 == 0) {
          u = (cellU + 0.5) / 12.0;
          v = (cellV + 0.5) / 8.0;
        }
        const double scene = 0.15 + 1.1 * u * v + 0.25 * (1.0 + std::sin(9.0 * u + 4.0 * v + k));
        const double tintR = 0.08 * std::sin(5.0 * u + k) * ((cellU + cellV) % 3 == 0 ? 0.0 : 1.0);
        const double tintB = 0.08 * std::cos(3.0 * v + k) * ((cellU + cellV) % 3 == 0 ? 0.0 : 1.0);
        density[0] += static_cast<float>(gamma[0] * (scene + tintR));
        density[1] += static_cast<float>(gamma[1] * scene);
        density[2] += static_cast<float>(gamma[2] * (scene + tintB));
      }
      for (int c = 0; c < 3; ++c) row[x][c] = std::pow(10.0f, -density[c]) * (1.0f + noise[x][c]);
    }
  }
  return image;
}

// Frame k of the roll (k modulo the distinct frames) at a long edge.
vell::PerFrameFitRequest PairedRequest(int longEdge, int k, std::uint32_t mode) {
  static std::map<std::pair<int, int>, vell::PerFrameFitRequest> cache;
  const auto key = std::make_pair(longEdge, k % kDistinctFrames);
  auto found = cache.find(key);
  if (found == cache.end()) {
    const cv::Rect picture(longEdge / 8, longEdge / 12, longEdge, longEdge * 2 / 3);
    const cv::Size strip(longEdge + longEdge / 4, longEdge * 2 / 3 + longEdge / 6);
    vell::PerFrameFitRequest request;
    request.paired = 1;
    request.baseImage = FilmStrip(strip, picture, {0.25f, 0.45f, 0.65f}, {0.9f, 1.0f, 1.1f}, key.second,
                                  static_cast<unsigned>(11 + key.second));
    request.workingImage = request.baseImage(picture).clone();
    request.analysisImage = request.workingImage;
    request.companionBaseImage = FilmStrip(strip, picture, {0.1f, 0.2f, 0.3f}, {0.8f, 0.8f, 0.8f}, key.second,
                                           static_cast<unsigned>(31 + key.second));
    request.companionImage = request.companionBaseImage(picture).clone();
    request.displayConfig = std::string(vell::kEmbeddedOcioConfigPath);
    request.gateMargins = {10.0f, 10.0f, 10.0f, 10.0f};
    found = cache.emplace(key, std::move(request)).first;
  }
  vell::PerFrameFitRequest request = found->second;
  request.mode = mode;
  return request;
}

const char* const kPairedStages[] = {"per_frame_film_base", "paired_density_adx", "native_film_base_samples",
                                     "native_neutral_regions", "paired_scene_exposure"};

void BM_PairedPerFrameModel(benchmark::State& state) {
  const vell::PerFrameFitRequest request = PairedRequest(static_cast<int>(state.range(0)), 0, 1);
  vell::CpuFilmFitBackend backend;
  std::map<std::string, StageClock> clocks;
  for (const char* stage : kPairedStages) clocks[stage];
  vell::EngineCallHooks hooks;
  hooks.onStageTimed = [&](const char* stage, int, double ms) {
    const auto clock = clocks.find(stage);
    if (clock != clocks.end()) clock->second.Add(ms);
  };
  // The display configuration is loaded once per process, before any
  // timed call.
  backend.FitPerFrameModel(request, {});
  bool ok = true;
  bool neutral = true;
  for (auto _ : state) {
    const vell::PerFrameFitResult result = backend.FitPerFrameModel(request, hooks);
    ok = ok && result.ok && result.nativeRefit;
    neutral = neutral && result.neutralRegions;
    benchmark::DoNotOptimize(result.params.aeGain);
  }
  if (!ok) state.SkipWithError("the paired per-frame model failed on the benchmark frame");
  const auto iterations = static_cast<double>(state.iterations());
  for (const auto& [stage, clock] : clocks) state.counters[stage + "_ms"] = clock.total() / iterations;
  state.counters["neutral_regions_found"] = neutral ? 1.0 : 0.0;
}

void BM_RollFrameStatistics(benchmark::State& state) {
  const vell::PerFrameFitRequest request = PairedRequest(static_cast<int>(state.range(0)), 0, 0);
  vell::CpuFilmFitBackend backend;
  backend.FitPerFrameModel(request, {});
  for (auto _ : state) {
    const vell::PerFrameFitResult result = backend.FitPerFrameModel(request, {});
    benchmark::DoNotOptimize(result.frameStat.dMin);
  }
}

// Mode `mode` over the 36-frame roll at 512, one frame per worker.
void RunRoll(benchmark::State& state, std::uint32_t mode) {
  std::vector<vell::PerFrameFitRequest> roll;
  for (int k = 0; k < kRollFrames; ++k) roll.push_back(PairedRequest(512, k, mode));
  vell::CpuFilmFitBackend backend;
  backend.FitPerFrameModel(roll.front(), {});
  std::atomic<int> failed{0};
  double elapsedMs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    vell::ParallelRows(kRollFrames, vell::HardwareThreadCount(), [&](int first, int end) {
      for (int k = first; k < end; ++k) {
        const vell::PerFrameFitResult result = backend.FitPerFrameModel(roll[static_cast<std::size_t>(k)], {});
        if (mode == 1 && !result.ok) ++failed;
      }
    });
    elapsedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  if (failed.load() > 0) state.SkipWithError("a paired per-frame model failed on the benchmark roll");
  state.counters["ms_per_frame"] = elapsedMs / (kRollFrames * static_cast<double>(state.iterations()));
  state.counters["threads"] = vell::HardwareThreadCount();
}

void BM_PairedRollModels(benchmark::State& state) { RunRoll(state, 1); }
void BM_RollStatisticsRoll(benchmark::State& state) { RunRoll(state, 0); }

}  // namespace

BENCHMARK(BM_PairedPerFrameModel)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollFrameStatistics)->Arg(512)->Arg(2048)->ArgName("long_edge")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedRollModels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollStatisticsRoll)->Unit(benchmark::kMillisecond)->UseRealTime();
