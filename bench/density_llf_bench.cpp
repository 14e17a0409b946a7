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
//
// BM_RollDensityLlf runs the roll film apply with density LLF (strengths
// 0.6 / -0.4) as the backends run it, upload and readback included: on a
// 2560 x 1707 preview (size 0) and a 6000 x 4000 frame (size 1), on the CPU
// backend with the program's row threads (backend 0) and on the OpenCL
// backend (backend 1: PoCL on the CPU here, started as the tests start it,
// any device and a binary cache), with the pyramid (field 0) or with a
// precomputed delta field of the frame's size (field 1). Counters:
// "ms_per_frame" and "peak_MiB_above_start", the process's peak resident
// memory during the row (VmHWM, reset before it) over its resident memory
// at the start of the row (the input frame and field are already resident).
// A row whose backend refuses the apply reports "refused" = 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_resident_memory.h"
#include "bench/program_thread_settings.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/compute/opencl/opencl_backend_startup.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"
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

// A negative of `size`: smooth density gradients, hard-edged patches and
// grain, spanning the LLF anchors once calibrated.
cv::Mat Negative(cv::Size size) {
  cv::Mat image(size, CV_32FC3);
  for (int y = 0; y < size.height; ++y) {
    auto* row = image.ptr<cv::Vec3f>(y);
    for (int x = 0; x < size.width; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(size.width);
      const float v = static_cast<float>(y) / static_cast<float>(size.height);
      const bool patch = ((x * 16 / size.width) + (y * 12 / size.height)) % 3 == 0;
      const float density = 0.2f + 1.8f * u * v + (patch ? 0.35f : 0.0f);
      row[x] = cv::Vec3f(0.55f * std::pow(10.0f, -density), 0.32f * std::pow(10.0f, -1.1f * density),
                         0.18f * std::pow(10.0f, -1.2f * density));
    }
  }
  cv::Mat grain(size, CV_32FC3);
  cv::RNG(11).fill(grain, cv::RNG::NORMAL, 0.0, 0.001);
  image += grain;
  return image;
}

vell::DensityResponseCurve RollCurve() {
  vell::DensityResponseCurve curve;
  curve.responseModelVersion = 5;
  curve.dMin = {0.26, 0.49, 0.74};
  for (int i = 0; i < 12; ++i) {
    const float d = 0.25f * static_cast<float>(i);
    const float e = std::sqrt(d + 0.01f);
    curve.densityR.push_back(d);
    curve.densityG.push_back(1.05f * d);
    curve.densityB.push_back(1.1f * d);
    curve.xR.push_back(e);
    curve.xG.push_back(0.98f * e);
    curve.xB.push_back(1.02f * e);
  }
  curve.exposureAxisHigh = 1.8f;
  curve.transmittanceOffset = 0.0004f;
  curve.transmittanceFloorSeed = vell::ComputeTransmittanceFloorSeed(curve.dMin, 0.0);
  return curve;
}

cv::Size LlfFrameSize(bool large) { return large ? cv::Size(6000, 4000) : cv::Size(2560, 1707); }

const cv::Mat& LlfFrame(bool large) {
  static const cv::Mat preview = Negative(LlfFrameSize(false));
  static const cv::Mat frame = Negative(LlfFrameSize(true));
  return large ? frame : preview;
}

// A smooth delta field of the frame's size, as a stored field would be.
cv::Mat LlfField(cv::Size size) {
  cv::Mat field(size, CV_32FC1);
  for (int y = 0; y < size.height; ++y) {
    float* row = field.ptr<float>(y);
    for (int x = 0; x < size.width; ++x) row[x] = 0.05f * std::sin(0.003f * static_cast<float>(x + 2 * y));
  }
  return field;
}

// The OpenCL backend of the rows below, started once; null without a device.
vell::OpenClApplyBackend* OpenClBackend() {
  static const std::unique_ptr<vell::OpenClApplyBackend> backend = [] {
    vell::OpenClStartupOptions options;
    options.allowCpuDevice = true;
    options.cacheFolder = std::filesystem::temp_directory_path() / "kestrine-bench-opencl-binaries";
    std::string reason;
    return vell::StartOpenClBackend(options, reason);
  }();
  return backend.get();
}

// Args: backend (0 CPU, 1 OpenCL), size (0 preview, 1 frame), field (0 the
// pyramid, 1 a precomputed field).
void BM_RollDensityLlf(benchmark::State& state) {
  static vell::CpuApplyBackend cpu;
  vell::ApplyBackend* backend = state.range(0) == 0 ? static_cast<vell::ApplyBackend*>(&cpu) : OpenClBackend();
  if (backend == nullptr) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const cv::Mat& frame = LlfFrame(state.range(1) == 1);
  vell::DensityLlfRequest request;
  request.params.anchors = {0.3f, 0.8f, 1.5f};
  request.params.sigma = 0.08f;
  request.params.shadowStrength = 0.6f;
  request.params.highlightStrength = -0.4f;
  if (state.range(2) == 1) request.field = LlfField(frame.size());
  const vell::DensityResponseCurve curve = RollCurve();
  vell::RollFrameProfile profile;
  profile.kRegGref = {1.03f, 1.0f, 0.96f};
  vell::AeResult ae;
  ae.aePMin = 95.0;
  ae.aeGain = 1.1;
  const vell::FilmAnalysisSettings settings;
  const double start = vell::bench::ProcStatusMiB("VmRSS");
  const bool reset = vell::bench::ResetPeakResident();
  bool refused = false;
  for (auto _ : state) {
    cv::Mat field;
    const cv::Mat codes = backend->ApplyRollDensityLlf(frame, profile, curve, ae, settings, nullptr,
                                                       vell::FilmApplyOptions(), &request, &field);
    refused = refused || codes.empty();
    benchmark::DoNotOptimize(codes.data);
  }
  state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (reset) state.counters["peak_MiB_above_start"] = vell::bench::ProcStatusMiB("VmHWM") - start;
  state.counters["MP"] = static_cast<double>(frame.total()) / 1e6;
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_RollDensityLlf)
    ->ArgsProduct({{0, 1}, {0}, {0, 1}})
    ->ArgNames({"backend", "size", "field"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RollDensityLlf)
    ->ArgsProduct({{0, 1}, {1}, {0, 1}})
    ->ArgNames({"backend", "size", "field"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
