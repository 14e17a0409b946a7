// Per-megapixel cost of the colour and display math on a 24-megapixel frame
// and on a 2560-pixel preview. Each benchmark reports "ms_per_MP".
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/display/display_gamut_safety.h"
#include "engine/color/display/highlight_shoulder.h"
#include "bench/bench_counters.h"
#include "bench/program_thread_settings.h"

namespace {

// A scene with smooth gradients, saturated patches and highlights.
cv::Mat MakeFrame(int width, int height) {
  cv::Mat img(height, width, CV_32FC3);
  cv::RNG rng(7);
  for (int y = 0; y < height; ++y) {
    auto* row = img.ptr<cv::Vec3f>(y);
    for (int x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / width;
      const float v = static_cast<float>(y) / height;
      row[x] = cv::Vec3f(1.4f * u * u, 0.9f * v, 0.6f * (1.0f - u) * v) + cv::Vec3f(0.01f, 0.01f, 0.01f);
    }
  }
  cv::Mat noise(height, width, CV_32FC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 0.05);
  img += noise;
  return img;
}

struct Size {
  int width;
  int height;
};
Size SizeOf(const benchmark::State& state) {
  return state.range(0) == 0 ? Size{6000, 4000} : Size{2560, 1707};
}

void Report(benchmark::State& state, const cv::Mat& img) {
  const double mp = static_cast<double>(img.total()) / 1e6;
  vell::bench::ReportMsPerMegapixel(state, mp);
  state.counters["MP"] = mp;
}

void BM_DisplayGamutSafetyCpu(benchmark::State& state) {
  const Size s = SizeOf(state);
  cv::Mat src = MakeFrame(s.width, s.height);
  cv::Mat display;
  cv::pow(cv::min(src, 1.0f), 1.0 / 2.2, display);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = display.clone();
    state.ResumeTiming();
    vell::ApplyDisplayGamutSafetyCpu(img, 0, 1);
    benchmark::DoNotOptimize(img.data);
  }
  Report(state, src);
}

void BM_ToneEqualizer(benchmark::State& state) {
  const Size s = SizeOf(state);
  cv::Mat src = MakeFrame(s.width, s.height);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = src.clone();
    state.ResumeTiming();
    vell::ApplyToneEqualizer(img, {0.5f, -0.4f, 0.0f});
    benchmark::DoNotOptimize(img.data);
  }
  Report(state, src);
}

void BM_PrimaryAdjustments(benchmark::State& state) {
  const Size s = SizeOf(state);
  cv::Mat src = MakeFrame(s.width, s.height);
  vell::FrameAdjust adjust;
  adjust.exposure = 0.3f;
  adjust.wbTempK = 4800.0f;
  adjust.wbTint = 8.0f;
  adjust.contrast = 0.2f;
  adjust.saturation = 0.3f;
  const vell::AdjustmentToneParams params = vell::BuildAdjustmentToneParams(adjust);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = src.clone();
    state.ResumeTiming();
    vell::ApplyPrimaryAdjustments(img, params);
    benchmark::DoNotOptimize(img.data);
  }
  Report(state, src);
}

void BM_HighlightShoulder(benchmark::State& state) {
  const Size s = SizeOf(state);
  cv::Mat src = MakeFrame(s.width, s.height);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = src.clone();
    state.ResumeTiming();
    vell::ApplyHighlightShoulder(img, vell::kAdxHighlightShoulder);
    benchmark::DoNotOptimize(img.data);
  }
  Report(state, src);
}

void BM_BalancedShadowHold(benchmark::State& state) {
  const Size s = SizeOf(state);
  cv::Mat src = MakeFrame(s.width, s.height) * 0.1;
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = src.clone();
    state.ResumeTiming();
    vell::ApplyBalancedShadowHold(img, 0.2f);
    benchmark::DoNotOptimize(img.data);
  }
  Report(state, src);
}

// Arg 0: 6000 x 4000 (24 MP); arg 1: 2560 x 1707 preview.
BENCHMARK(BM_DisplayGamutSafetyCpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneEqualizer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrimaryAdjustments)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HighlightShoulder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BalancedShadowHold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
