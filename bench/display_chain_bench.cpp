// The whole display chain on the CPU backend, per megapixel, on a
// 24-megapixel frame and on a 2560-pixel preview: the ACES route with
// primary adjustments (highlight safety, ADX -> ACEScg, adjustments with the
// tone equalizer, ACEScg -> display, curves, gamut safety) and the plain
// route through the highlight-safe display.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "engine/color/adjustment_tone_params.h"
#include "engine/color/display_chain.h"
#include "engine/color/embedded_ocio_config.h"
#include "engine/color/frame_display_config.h"
#include "engine/color/ocio_transform.h"
#include "engine/compute/interface/apply_backend.h"
#include "bench/program_thread_settings.h"

namespace {

const std::string kConfig(vell::kEmbeddedOcioConfigPath);

cv::Mat MakePositive(int width, int height) {
  cv::Mat img(height, width, CV_32FC3);
  for (int y = 0; y < height; ++y) {
    auto* row = img.ptr<cv::Vec3f>(y);
    for (int x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / width;
      const float v = static_cast<float>(y) / height;
      row[x] = cv::Vec3f(0.1f + 0.8f * u, 0.2f + 0.6f * v, 0.15f + 0.5f * u * v);
    }
  }
  cv::Mat noise(height, width, CV_32FC3);
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0.0, 0.04);
  return img + noise;
}

struct Frame {
  int width;
  int height;
};
Frame FrameOf(const benchmark::State& state) { return state.range(0) == 0 ? Frame{6000, 4000} : Frame{2560, 1707}; }

void Report(benchmark::State& state, const cv::Mat& img) {
  const double mp = static_cast<double>(img.total()) / 1e6;
  state.counters["ms_per_MP"] = benchmark::Counter(mp * static_cast<double>(state.iterations()) / 1000.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["MP"] = mp;
}

vell::FrameDisplayConfig AcesConfig() {
  vell::FrameDisplayConfig c;
  c.displayTransform = vell::BuildOcioDisplayProcessor(kConfig, "ADX10", "sRGB - Display", "Kestrine Standard SDR");
  c.cscTransform = vell::CreateOcioColorSpaceTransform(kConfig, "ADX10", "ACEScg");
  c.viewTransform = vell::BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Kestrine Standard SDR");
  return c;
}

void BM_DisplayChainAces(benchmark::State& state) {
  const Frame f = FrameOf(state);
  const cv::Mat src = MakePositive(f.width, f.height);
  vell::FrameDisplayConfig config;
  try {
    config = AcesConfig();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  vell::FrameAdjust adjust;
  adjust.exposure = 0.3f;
  adjust.wbTempK = 5000.0f;
  adjust.contrast = 0.15f;
  adjust.saturation = 0.2f;
  vell::AdjustmentToneParams params = vell::BuildAdjustmentToneParams(adjust);
  params.toneEqualizer = {0.4f, -0.3f, 0.0f};  // the builder leaves it off; measure it anyway
  vell::ApplyBackend& backend = vell::GetApplyBackend();
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = src.clone();
    state.ResumeTiming();
    cv::Mat out = vell::ApplyDisplayChain(img, config, backend, &params);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, src);
}

void BM_DisplayChainPlain(benchmark::State& state) {
  const Frame f = FrameOf(state);
  const cv::Mat src = MakePositive(f.width, f.height);
  vell::FrameDisplayConfig config;
  try {
    config.displayTransform =
        vell::BuildOcioDisplayProcessor(kConfig, "ADX10", "sRGB - Display", "Kestrine Standard SDR");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  vell::ApplyBackend& backend = vell::GetApplyBackend();
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = src.clone();
    state.ResumeTiming();
    cv::Mat out = vell::ApplyDisplayChain(img, config, backend, nullptr);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, src);
}

// Arg 0: 6000 x 4000 (24 MP); arg 1: 2560 x 1707 preview.
BENCHMARK(BM_DisplayChainAces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayChainPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
