// The spectral conversion of a 24-megapixel frame through a 65^3 tetrahedral
// table with density curves, offsets and gain and the neutral film curve on:
// the CPU road (BuildSpectralApplyProgram on the CPU backend, rows over the
// program's row helper) beside the bandwidth floor (read the frame, write a
// second image) and the OpenCL road (the OpenCL backend as the program starts
// it, PoCL here: the generated OpenCL C function run as its input profile
// program, upload and readback included). Then the cost of a new key: a first conversion (of one
// pixel) with a program not yet cached, on the CPU (the table rebased) and on
// OpenCL (table, shader text and program build) with an empty and with a warm
// binary cache. Frame benchmarks report "ms_per_MP"; every benchmark's time
// is per frame or per new key.
//
// Argument 0 of the CPU benchmarks runs as the program does (the whole
// thread budget), 1 on the calling thread alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "bench/bench_bandwidth_floor.h"
#include "bench/bench_counters.h"
#include "bench/program_thread_settings.h"
#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "engine/compute/opencl/opencl_backend_startup.h"
#include "engine/film/spectral/spectral_apply_program.h"
#include "foundation/threads/parallel_rows.h"
#include "foundation/threads/thread_budget.h"
#include "project/records/spectral_lut.h"
#include "tests/support/engine/spectral_lut_fixture.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kNeutralFilmCurve = 1;

// An orange-masked negative after the colour matrix: smooth density
// gradients over the base, noise that dips below zero in the deep shadows.
const cv::Mat& Frame() {
  static const cv::Mat frame = [] {
    cv::Mat image(kHeight, kWidth, CV_32FC3);
    vell::ParallelRows(kHeight, vell::RowBandCount(image.total()), [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        auto* row = image.ptr<cv::Vec3f>(y);
        for (int x = 0; x < kWidth; ++x) {
          const float u = static_cast<float>(x) / kWidth;
          const float v = static_cast<float>(y) / kHeight;
          const float density = 0.2f + 2.6f * u * v;
          row[x] = cv::Vec3f(0.55f * std::pow(10.0f, -density), 0.32f * std::pow(10.0f, -1.1f * density),
                             0.18f * std::pow(10.0f, -1.2f * density));
        }
      }
    });
    cv::Mat noise(kHeight, kWidth, CV_32FC3);
    cv::RNG(11).fill(noise, cv::RNG::NORMAL, 0.0, 0.002);
    image += noise;
    return image;
  }();
  return frame;
}

const vell::SpectralLut& Table() {
  static const vell::SpectralLut lut = vell::testing::CurvedSpectralLut(2, 65);
  return lut;
}

const vell::FrozenSpectralLut& Frozen() {
  static const std::unique_ptr<vell::FrozenSpectralLut> frozen =
      vell::LoadFrozenSpectralLut(std::make_shared<const vell::SpectralLut>(Table()));
  return *frozen;
}

// Density offsets, gain and density curves.
const vell::AdjustmentToneParams& Adjust() {
  static const vell::AdjustmentToneParams adjust = [] {
    vell::AdjustmentToneParams a;
    a.identity = 0;
    a.densityOffset = {0.03f, -0.02f, 0.01f};
    a.densityGainFactor = 1.08f;
    a.densityCurveActive = 1;
    for (std::size_t t = 0; t < 4; ++t) {
      for (std::size_t i = 0; i < 256; ++i) {
        const float x = static_cast<float>(i) / 255.0f;
        a.curveTables[t][i] = t == 0 ? std::pow(x, 0.9f) : x + 0.02f * std::sin(4.0f * x);
      }
    }
    return a;
  }();
  return adjust;
}

// The OpenCL backend as the program starts it (any device, PoCL here), with
// its binary cache in `folder`; null without a device.
std::unique_ptr<vell::OpenClApplyBackend> StartBackend(const std::filesystem::path& folder) {
  vell::OpenClStartupOptions options;
  options.allowCpuDevice = true;
  options.cacheFolder = folder;
  std::string reason;
  return vell::StartOpenClBackend(options, reason);
}

std::filesystem::path BenchCacheFolder() {
  return std::filesystem::temp_directory_path() / ("spectral-bench-cache-" + std::to_string(::getpid()));
}

void Report(benchmark::State& state) {
  vell::bench::ReportMsPerMegapixel(state, static_cast<double>(kWidth) * kHeight / 1e6);
}

std::unique_ptr<vell::ExtraThreadLease> Threads(const benchmark::State& state) {
  return vell::bench::HoldExtraThreads(state.range(0) != 0);
}

void BM_SpectralCpuRoad(benchmark::State& state) {
  const auto lease = Threads(state);
  vell::CpuApplyBackend backend;
  const cv::Mat& frame = Frame();
  for (auto _ : state) {
    cv::Mat out = vell::BuildSpectralApplyProgram(Frozen(), frame, &Adjust(), &backend, kNeutralFilmCurve);
    if (out.empty()) state.SkipWithError("empty conversion");
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

// Reads the frame and writes a second, already mapped, image: what no
// conversion of the frame can beat.
void BM_BandwidthFloor(benchmark::State& state) {
  const auto lease = Threads(state);
  const cv::Mat& frame = Frame();
  cv::Mat second(frame.size(), CV_32FC3, cv::Scalar::all(0.0));
  for (auto _ : state) {
    vell::bench::ReadFrameWriteSecond(frame, second);
    benchmark::DoNotOptimize(second.data);
    benchmark::ClobberMemory();
  }
  Report(state);
}

void BM_SpectralOpenClRoad(benchmark::State& state) {
  const std::unique_ptr<vell::OpenClApplyBackend> backend = StartBackend(BenchCacheFolder());
  if (!backend) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const cv::Mat& frame = Frame();
  // The program is built before the timing starts.
  vell::BuildSpectralApplyProgram(Frozen(), frame(cv::Rect(0, 0, 1, 1)), &Adjust(), backend.get(),
                                  kNeutralFilmCurve);
  for (auto _ : state) {
    cv::Mat out = vell::BuildSpectralApplyProgram(Frozen(), frame, &Adjust(), backend.get(), kNeutralFilmCurve);
    if (out.empty()) state.SkipWithError("empty conversion");
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
  std::filesystem::remove_all(BenchCacheFolder());
}

// A first conversion with a key the table's cache does not hold: a new
// frozen table each time, one pixel converted.
void BM_NewKeyCpu(benchmark::State& state) {
  vell::CpuApplyBackend backend;
  const cv::Mat pixel = Frame()(cv::Rect(100, 100, 1, 1)).clone();
  const auto shared = std::make_shared<const vell::SpectralLut>(Table());
  for (auto _ : state) {
    state.PauseTiming();
    auto frozen = vell::LoadFrozenSpectralLut(shared);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        vell::BuildSpectralApplyProgram(*frozen, pixel, &Adjust(), &backend, kNeutralFilmCurve).data);
  }
}

// Argument 0: every build compiles the OpenCL C source (an empty binary
// cache); 1: every build finds the device binary in the on-disk cache.
void BM_NewKeyOpenCl(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const std::filesystem::path folder = BenchCacheFolder();
  std::filesystem::remove_all(folder);
  const std::unique_ptr<vell::OpenClApplyBackend> backend = StartBackend(folder);
  if (!backend) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const cv::Mat pixel = Frame()(cv::Rect(100, 100, 1, 1)).clone();
  const auto shared = std::make_shared<const vell::SpectralLut>(Table());
  if (warm) {
    auto frozen = vell::LoadFrozenSpectralLut(shared);
    vell::BuildSpectralApplyProgram(*frozen, pixel, &Adjust(), backend.get(), kNeutralFilmCurve);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!warm) std::filesystem::remove_all(folder);
    auto frozen = vell::LoadFrozenSpectralLut(shared);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        vell::BuildSpectralApplyProgram(*frozen, pixel, &Adjust(), backend.get(), kNeutralFilmCurve).data);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_SpectralCpuRoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BandwidthFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectralOpenClRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NewKeyCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewKeyOpenCl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

