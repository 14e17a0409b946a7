// Per-megapixel cost of the CPU film applies on a 24-megapixel transmittance
// frame, next to a plain -log10 loop over the same values and the bandwidth
// floor (a loop that reads the frame and writes a second one). The CPU
// backend's roll and per-frame applies run with the density curve and the
// adjustment on (and the per-frame gray axis); their time per frame against
// the floor's is the figure to watch. Each benchmark reports "ms_per_MP".
// Argument 0 runs as the program does (rows spread over the thread budget),
// argument 1 holds the whole budget so that every pass stays on the calling
// thread.
//
// The OpenCL rows run the same roll and per-frame applies on the OpenCL
// backend (PoCL on the CPU here), upload and readback included, started as
// the tests start it (any device, a binary cache); BM_OpenClStartup times
// the start-up with an empty binary cache (argument 0; the program text
// differs per run, so the driver's own cache cannot serve it either) and
// with a warm one (argument 1), in ms per start, each followed by one
// one-pixel apply of each film kernel (a driver may finish compiling a
// kernel at its first dispatch).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "bench/bench_bandwidth_floor.h"
#include "bench/bench_counters.h"
#include "bench/program_thread_settings.h"
#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/compute/opencl/kernel_sources.h"
#include "engine/compute/opencl/opencl_backend_startup.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/transmittance_density.h"
#include "foundation/threads/parallel_rows.h"
#include "foundation/threads/thread_budget.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// An orange-masked negative: smooth density gradients over the base, noise,
// and a few clear and non-finite pixels.
const cv::Mat& Frame() {
  static const cv::Mat frame = [] {
    cv::Mat image(kHeight, kWidth, CV_32FC3);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = image.ptr<cv::Vec3f>(y);
      for (int x = 0; x < kWidth; ++x) {
        const float u = static_cast<float>(x) / kWidth;
        const float v = static_cast<float>(y) / kHeight;
        const float density = 0.2f + 2.0f * u * v;
        row[x] = cv::Vec3f(0.55f * std::pow(10.0f, -density), 0.32f * std::pow(10.0f, -1.1f * density),
                           0.18f * std::pow(10.0f, -1.2f * density));
      }
    }
    cv::Mat noise(kHeight, kWidth, CV_32FC3);
    cv::RNG(11).fill(noise, cv::RNG::NORMAL, 0.0, 0.002);
    image += noise;
    image.at<cv::Vec3f>(10, 10) = cv::Vec3f(0.0f, -0.01f, NAN);
    return image;
  }();
  return frame;
}

vell::DensityResponseCurve RollCurve() {
  vell::DensityResponseCurve curve;
  curve.responseModelVersion = 5;
  curve.dMin = {0.26, 0.49, 0.74};
  for (int i = 0; i < 12; ++i) {
    const float d = 0.1f * static_cast<float>(i) * static_cast<float>(i) / 4.0f;
    const float e = std::sqrt(d) * 0.6f;
    curve.densityR.push_back(d);
    curve.densityG.push_back(d * 1.05f);
    curve.densityB.push_back(d * 1.1f);
    curve.xR.push_back(e);
    curve.xG.push_back(e);
    curve.xB.push_back(e);
  }
  curve.transmittanceFloorSeed = vell::ComputeTransmittanceFloorSeed(curve.dMin, 0.0);
  curve.transmittanceOffset = 0.0005f;
  return curve;
}

void Report(benchmark::State& state) {
  vell::bench::ReportMsPerMegapixel(state, static_cast<double>(kWidth) * kHeight / 1e6);
}

// Argument 1 runs on one thread.
std::unique_ptr<vell::ExtraThreadLease> Threads(const benchmark::State& state) {
  return vell::bench::HoldExtraThreads(state.range(0) != 0);
}

// In place, like the density conversion, so that neither pays for a new
// image.
void BM_PlainMinusLog10(benchmark::State& state) {
  const auto lease = Threads(state);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat image = Frame().clone();
    state.ResumeTiming();
    const int values = image.cols * 3;
    vell::ParallelRows(image.rows, vell::RowBandCount(image.total()), [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        float* p = image.ptr<float>(y);
        for (int i = 0; i < values; ++i) p[i] = static_cast<float>(-std::log10(static_cast<double>(p[i])));
      }
    });
    benchmark::DoNotOptimize(image.data);
  }
  Report(state);
}

// The floor of every apply that returns a new image: a fresh 24-megapixel
// CV_32FC3 image, written once. Where page faults are dear, this dominates.
void BM_FreshImage(benchmark::State& state) {
  const auto lease = Threads(state);
  for (auto _ : state) {
    cv::Mat image(kHeight, kWidth, CV_32FC3);
    vell::ParallelRows(image.rows, vell::RowBandCount(image.total()), [&](int first, int end) {
      image.rowRange(first, end).setTo(cv::Scalar::all(0.0));
    });
    benchmark::DoNotOptimize(image.data);
  }
  Report(state);
}

// Reads the frame and writes a second, already mapped, image: what no apply
// of the frame can beat.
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

// An adjustment with density offsets, gain and density curves.
vell::AdjustmentToneParams Adjustment() {
  vell::AdjustmentToneParams a;
  a.identity = 0;
  a.densityOffset = {0.02f, 0.0f, -0.03f};
  a.densityGainFactor = 1.1f;
  a.densityCurveActive = 1;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      a.curveTables[t][i] = t == 0 ? std::pow(x, 0.8f) : x;
    }
  }
  return a;
}

vell::RollFrameProfile RollProfile() {
  vell::RollFrameProfile profile;
  profile.kRegGref = {1.02f, 1.0f, 0.97f};
  profile.floorShift = 0.03f;
  return profile;
}

vell::AeResult RollExposure() {
  vell::AeResult ae;
  ae.aeGain = 1.2;
  return ae;
}

void BM_BackendRoll(benchmark::State& state) {
  const auto lease = Threads(state);
  vell::CpuApplyBackend backend;
  const vell::DensityResponseCurve curve = RollCurve();
  const vell::RollFrameProfile profile = RollProfile();
  const vell::AeResult ae = RollExposure();
  const vell::AdjustmentToneParams adjust = Adjustment();
  for (auto _ : state) {
    const cv::Mat codes = backend.ApplyRoll(Frame(), profile, curve, ae, vell::FilmAnalysisSettings(), &adjust);
    benchmark::DoNotOptimize(codes.data);
  }
  Report(state);
}

vell::PerFrameApplyParams PerFrameParams() {
  vell::PerFrameApplyParams p;
  p.dMin = {0.26f, 0.49f, 0.74f};
  p.kBase = {1.1f, 1.0f, 0.9f};
  p.anchor = 1.4f;
  p.aeGain = 1.2f;
  p.transmittanceOffset = 0.0005f;
  p.transmittanceFloor = vell::ComputeTransmittanceFloor(
      vell::ComputeTransmittanceFloorSeed({0.26, 0.49, 0.74}, 0.0), {0.26, 0.49, 0.74}, 0.0);
  for (int i = 0; i < 8; ++i) {
    p.xs.push_back(0.2f * static_cast<float>(i));
    p.kr.push_back(1.0f + 0.02f * static_cast<float>(i));
    p.kb.push_back(1.0f - 0.015f * static_cast<float>(i));
  }
  p.grayAxisV1 = {-2.6f, -2.9f, -3.1f, 2.2f, 2.4f, 2.5f, 0.95f, 1.0f, 1.05f,
                  0.02f, 0.0f,  -0.03f, 0.04f, 0.0f, 0.0f, 2.1f, 1.4f, 0.6f};
  return p;
}

void BM_BackendPerFrame(benchmark::State& state) {
  const auto lease = Threads(state);
  vell::CpuApplyBackend backend;
  const vell::PerFrameApplyParams p = PerFrameParams();
  const vell::AdjustmentToneParams adjust = Adjustment();
  for (auto _ : state) {
    const cv::Mat codes = backend.ApplyPerFrame(Frame(), p, &adjust);
    benchmark::DoNotOptimize(codes.data);
  }
  Report(state);
}

void BM_RollRoad(benchmark::State& state) {
  const auto lease = Threads(state);
  const vell::DensityResponseCurve curve = RollCurve();
  vell::RollFrameProfile profile;
  profile.kRegGref = {1.02f, 1.0f, 0.97f};
  profile.floorShift = 0.03f;
  const vell::FilmAnalysisSettings settings;
  for (auto _ : state) {
    state.PauseTiming();
    vell::EncodedImage image{Frame().clone(), vell::kTransmittanceEncoding};
    state.ResumeTiming();
    const std::array<float, 3> floor =
        vell::ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, profile.floorShift);
    vell::ApplyTransmittanceOffsetAndFloorInPlace(image.image, floor, curve.transmittanceOffset);
    vell::TransmittanceToDensityInPlace(image);
    const cv::Mat codes = vell::ApplyFilmResponseCpu(image.image, profile, curve, settings);
    const cv::Mat exposed = vell::ApplyAeAffineCpu(codes, 95.0, 1.2);
    benchmark::DoNotOptimize(exposed.data);
  }
  Report(state);
}

// The road's stages one by one.
void BM_RollOffsetAndFloor(benchmark::State& state) {
  const auto lease = Threads(state);
  const vell::DensityResponseCurve curve = RollCurve();
  const std::array<float, 3> floor = vell::ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, 0.0);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat image = Frame().clone();
    state.ResumeTiming();
    vell::ApplyTransmittanceOffsetAndFloorInPlace(image, floor, curve.transmittanceOffset);
    benchmark::DoNotOptimize(image.data);
  }
  Report(state);
}

void BM_RollDensity(benchmark::State& state) {
  const auto lease = Threads(state);
  for (auto _ : state) {
    state.PauseTiming();
    vell::EncodedImage image{Frame().clone(), vell::kTransmittanceEncoding};
    state.ResumeTiming();
    vell::TransmittanceToDensityInPlace(image);
    benchmark::DoNotOptimize(image.image.data);
  }
  Report(state);
}

const cv::Mat& Density() {
  static const cv::Mat density = [] {
    vell::EncodedImage image{Frame().clone(), vell::kTransmittanceEncoding};
    vell::TransmittanceToDensityInPlace(image);
    return image.image;
  }();
  return density;
}

void BM_RollResponseCurve(benchmark::State& state) {
  const auto lease = Threads(state);
  const vell::DensityResponseCurve curve = RollCurve();
  const vell::RollFrameProfile profile;
  const cv::Mat& density = Density();
  for (auto _ : state) {
    const cv::Mat codes = vell::ApplyFilmResponseCpu(density, profile, curve, vell::FilmAnalysisSettings());
    benchmark::DoNotOptimize(codes.data);
  }
  Report(state);
}

void BM_RollExposureAffine(benchmark::State& state) {
  const auto lease = Threads(state);
  const cv::Mat codes = Density() * (1.0 / 3.0);
  for (auto _ : state) {
    const cv::Mat exposed = vell::ApplyAeAffineCpu(codes, 95.0, 1.2);
    benchmark::DoNotOptimize(exposed.data);
  }
  Report(state);
}

void BM_PerFrameModel(benchmark::State& state) {
  const auto lease = Threads(state);
  vell::PerFrameFitModel model;
  model.dMin = {0.26, 0.49, 0.74};
  model.kBase = {1.1, 1.0, 0.9};
  model.anchor = 1.4;
  model.binCount = 8;
  for (int i = 0; i < 8; ++i) {
    model.xs[i] = 0.2 * (7 - i);  // unsorted on purpose
    model.kr[i] = 1.0 + 0.02 * i;
    model.kb[i] = 1.0 - 0.015 * i;
  }
  const cv::Mat& density = Density();
  for (auto _ : state) {
    const cv::Mat codes = vell::ApplyPerFrameModelCpu(density, model, vell::FilmAnalysisSettings());
    benchmark::DoNotOptimize(codes.data);
  }
  Report(state);
}

void BM_BlackWhite(benchmark::State& state) {
  const auto lease = Threads(state);
  vell::BwApplyParams params;
  params.referenceDensity = 0.3f;
  params.densityScale = 0.8f;
  params.filmCurveEnabled = state.range(1) ? 1 : 0;
  params.contrastMid = 1.2f;
  const cv::Mat& frame = Frame();
  for (auto _ : state) {
    const cv::Mat codes = vell::ApplyBlackWhiteCpu(frame, params);
    benchmark::DoNotOptimize(codes.data);
  }
  Report(state);
}

}  // namespace

vell::OpenClStartupOptions BenchStartupOptions(const std::filesystem::path& cache) {
  vell::OpenClStartupOptions options;
  options.allowCpuDevice = true;
  options.cacheFolder = cache;
  return options;
}

// PoCL keeps compiled kernels in a disk cache of its own, keyed so that a
// changed comment still hits it; switched off for this program (unless the
// caller set it), so that the empty-cache start-up compiles everything and
// the warm one shows what the program's own binary cache saves.
const bool kDriverCacheOff = ::setenv("POCL_KERNEL_CACHE", "0", 0) == 0;

// The OpenCL backend of the rows below, started once; null without a device.
vell::OpenClApplyBackend* OpenClBackend() {
  benchmark::DoNotOptimize(kDriverCacheOff);
  static const std::unique_ptr<vell::OpenClApplyBackend> backend = [] {
    std::string reason;
    return vell::StartOpenClBackend(
        BenchStartupOptions(std::filesystem::temp_directory_path() / "kestrine-bench-opencl-binaries"), reason);
  }();
  return backend.get();
}

void BM_OpenClRoll(benchmark::State& state) {
  vell::OpenClApplyBackend* backend = OpenClBackend();
  if (backend == nullptr) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const vell::DensityResponseCurve curve = RollCurve();
  const vell::RollFrameProfile profile = RollProfile();
  const vell::AeResult ae = RollExposure();
  const vell::AdjustmentToneParams adjust = Adjustment();
  // The driver finishes the kernel at its first dispatch: not timed.
  const cv::Mat pixel = Frame()(cv::Rect(0, 0, 1, 1)).clone();
  benchmark::DoNotOptimize(backend->ApplyRoll(pixel, profile, curve, ae, vell::FilmAnalysisSettings(), &adjust).data);
  for (auto _ : state) {
    const cv::Mat codes = backend->ApplyRoll(Frame(), profile, curve, ae, vell::FilmAnalysisSettings(), &adjust);
    if (codes.empty()) state.SkipWithError("the OpenCL apply failed");
    benchmark::DoNotOptimize(codes.data);
  }
  Report(state);
}

void BM_OpenClPerFrame(benchmark::State& state) {
  vell::OpenClApplyBackend* backend = OpenClBackend();
  if (backend == nullptr) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const vell::PerFrameApplyParams p = PerFrameParams();
  const vell::AdjustmentToneParams adjust = Adjustment();
  const cv::Mat pixel = Frame()(cv::Rect(0, 0, 1, 1)).clone();
  benchmark::DoNotOptimize(backend->ApplyPerFrame(pixel, p, &adjust).data);
  for (auto _ : state) {
    const cv::Mat codes = backend->ApplyPerFrame(Frame(), p, &adjust);
    if (codes.empty()) state.SkipWithError("the OpenCL apply failed");
    benchmark::DoNotOptimize(codes.data);
  }
  Report(state);
}

// ms per start-up: device, program (built or loaded), pipelines, tables.
void BM_OpenClStartup(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const std::filesystem::path cache =
      std::filesystem::temp_directory_path() / ("kestrine-bench-startup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(cache);
  const std::string program = vell::AssembleFilmApplyProgram();
  vell::OpenClStartupOptions options = BenchStartupOptions(cache);
  options.programSource = program;
  std::string reason;
  if (warm && !vell::StartOpenClBackend(options, reason)) {
    state.SkipWithError("no OpenCL backend");
    return;
  }
  const cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar(0.1, 0.05, 0.02));
  const vell::DensityResponseCurve curve = RollCurve();
  const vell::PerFrameApplyParams frame = PerFrameParams();
  int run = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      std::filesystem::remove_all(cache);
      options.programSource = program + "\n// start-up run " + std::to_string(++run) + " of " +
                              std::to_string(::getpid()) + "\n";
      state.ResumeTiming();
    }
    const std::unique_ptr<vell::OpenClApplyBackend> backend = vell::StartOpenClBackend(options, reason);
    if (!backend) {
      state.SkipWithError("no OpenCL backend");
      break;
    }
    const bool applied =
        !backend->ApplyRoll(pixel, RollProfile(), curve, RollExposure(), vell::FilmAnalysisSettings(), nullptr)
             .empty() &&
        !backend->ApplyPerFrame(pixel, frame, nullptr).empty() &&
        !backend->ApplyBlackWhite(pixel, vell::BwApplyParams(), nullptr).empty();
    if (!applied) state.SkipWithError("a first apply failed");
  }
  std::filesystem::remove_all(cache);
}

BENCHMARK(BM_BandwidthFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackendRoll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackendPerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenClRoll)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenClPerFrame)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenClStartup)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainMinusLog10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollRoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollOffsetAndFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollDensity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollResponseCurve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RollExposureAffine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PerFrameModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlackWhite)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
