// The density LLF pass at the export size (long edge 2048) next to a plain
// OpenCV pyrDown/pyrUp Laplacian pyramid (build and collapse) of the same
// double-precision image, both down to a single pixel. The LLF runs with the
// program's row threads and, for comparison, on the calling thread alone;
// OpenCV runs on one thread, as in the program. Times are in ms.
//
// The pass writes about 200 MB of fresh double-precision levels per call
// (the result record keeps every level). Where first-touch page faults are
// costly (virtual machines), they can outweigh the arithmetic; running with
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967296
// keeps the heap mapped between iterations and times the arithmetic alone.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/program_thread_settings.h"
#include "engine/film/density/density_llf.h"
#include "foundation/threads/thread_budget.h"

namespace {

constexpr int kWidth = 2048;
constexpr int kHeight = 1365;

// A calibrated neutral density: smooth gradients, hard-edged patches and
// grain.
cv::Mat MakeDensity() {
  cv::Mat density(kHeight, kWidth, CV_64FC1);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = density.ptr<double>(y);
    for (int x = 0; x < kWidth; ++x) {
      const double u = static_cast<double>(x) / kWidth;
      const double v = static_cast<double>(y) / kHeight;
      const bool patch = ((x / 160) + (y / 120)) % 3 == 0;
      row[x] = 0.15 + 1.2 * u * v + (patch ? 0.35 : 0.0);
    }
  }
  cv::Mat grain(kHeight, kWidth, CV_64FC1);
  cv::RNG(7).fill(grain, cv::RNG::NORMAL, 0.0, 0.01);
  return density + grain;
}

vell::DensityLlfParams Params() {
  vell::DensityLlfParams p;
  p.anchors = {0.3f, 0.7f, 1.2f};
  p.sigma = 0.06f;
  p.shadowStrength = 0.8f;
  p.highlightStrength = -1.1f;
  return p;
}

void Report(benchmark::State& state) {
  state.counters["MP"] = static_cast<double>(kWidth) * kHeight / 1e6;
  state.counters["threads_available"] = vell::AvailableExtraThreads() + 1;
}

// Arg 0: the program's row threads; arg 1: the calling thread only (the
// whole extra-thread budget is held for the run).
void BM_ApplyDensityLlf(benchmark::State& state) {
  const cv::Mat density = MakeDensity();
  const vell::DensityLlfParams params = Params();
  const auto target = [&params](double x) { return vell::DensityLlfTarget(params, x); };
  vell::ExtraThreadLease hold(state.range(0) == 1 ? vell::AvailableExtraThreads() : 0);
  Report(state);
  for (auto _ : state) {
    const vell::DensityLlfResult result = vell::ApplyDensityLlf(density, target, params.sigma);
    benchmark::DoNotOptimize(result.output.data);
  }
}
BENCHMARK(BM_ApplyDensityLlf)->Arg(0)->Arg(1)->ArgName("single_thread")->Unit(benchmark::kMillisecond);

void BM_ApplyCalibratedDensityLlf(benchmark::State& state) {
  const cv::Mat density = MakeDensity();
  cv::Mat calibrated;
  cv::Mat channels[] = {density + 0.05, density - 0.02, density - 0.03};
  cv::merge(channels, 3, calibrated);
  calibrated.convertTo(calibrated, CV_32F);
  vell::DensityLlfRequest request;
  request.params = Params();
  vell::ExtraThreadLease hold(state.range(0) == 1 ? vell::AvailableExtraThreads() : 0);
  Report(state);
  for (auto _ : state) {
    cv::Mat field;
    const cv::Mat out = vell::ApplyCalibratedDensityLlf(calibrated, request, &field);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ApplyCalibratedDensityLlf)->Arg(0)->Arg(1)->ArgName("single_thread")->Unit(benchmark::kMillisecond);

// The textbook Laplacian pyramid of the same image: pyrDown to one pixel,
// bands against pyrUp, then the collapse.
void BM_OpenCvLaplacianPyramid(benchmark::State& state) {
  const cv::Mat density = MakeDensity();
  Report(state);
  for (auto _ : state) {
    std::vector<cv::Mat> gaussian{density};
    while (gaussian.back().rows > 1 || gaussian.back().cols > 1) {
      cv::Mat next;
      cv::pyrDown(gaussian.back(), next);
      gaussian.push_back(next);
    }
    std::vector<cv::Mat> bands(gaussian.size());
    for (std::size_t k = 0; k + 1 < gaussian.size(); ++k) {
      cv::Mat up;
      cv::pyrUp(gaussian[k + 1], up, gaussian[k].size());
      bands[k] = gaussian[k] - up;
    }
    cv::Mat collapsed = gaussian.back();
    for (std::size_t k = gaussian.size() - 1; k-- > 0;) {
      cv::Mat up;
      cv::pyrUp(collapsed, up, gaussian[k].size());
      collapsed = bands[k] + up;
    }
    benchmark::DoNotOptimize(collapsed.data);
  }
}
BENCHMARK(BM_OpenCvLaplacianPyramid)->Unit(benchmark::kMillisecond);

}  // namespace
