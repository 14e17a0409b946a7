// The whole display chain on the CPU backend, per megapixel, on a
// 24-megapixel frame and on a 2560-pixel preview: the ACES route with
// primary adjustments (highlight safety, ADX -> ACEScg, adjustments with the
// tone equalizer, ACEScg -> display, curves, gamut safety) and the plain
// route through the highlight-safe display. Each stage of the ACES route is
// timed on its own, on the image the stages before it leave, and a plain
// read-and-write pass over the same image with the same threads gives the
// memory floor every pass pays. Stages run on either road: the preview
// road's stages are the pieces its fused passes run (the display transforms
// from their table over scene-linear values, the gamut safety's chroma limit
// table and approximate functions, the reduced tone equalizer guide). The
// CPU column is the whole process's CPU time (every thread): on a busy
// machine it tells the work apart from the waiting.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/adx_highlight_safe_display.h"
#include "engine/color/display/display_chain.h"
#include "engine/color/display/display_cpu_road.h"
#include "engine/color/display/display_gamut_safety.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/display/frame_display_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/adjust/tone_equalizer.h"
#include "engine/compute/interface/apply_backend.h"
#include "foundation/threads/parallel_rows.h"
#include "bench/bench_counters.h"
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

vell::DisplayRoad RoadOf(const benchmark::State& state) {
  return state.range(1) == 0 ? vell::DisplayRoad::kExact : vell::DisplayRoad::kPreview;
}

void Report(benchmark::State& state, const cv::Mat& img) {
  const double mp = static_cast<double>(img.total()) / 1e6;
  vell::bench::ReportMsPerMegapixel(state, mp);
  state.counters["MP"] = mp;
}

// Built once: the OCIO processors are what a running program holds.
struct Transforms {
  std::shared_ptr<const vell::OcioTransform> display;
  std::shared_ptr<const vell::OcioTransform> csc;
  std::shared_ptr<const vell::OcioTransform> view;
};
const Transforms& SharedTransforms() {
  static const Transforms t{
      vell::BuildOcioDisplayProcessor(kConfig, "ADX10", "sRGB - Display", "Kestrine Standard SDR"),
      vell::CreateOcioColorSpaceTransform(kConfig, "ADX10", "ACEScg"),
      vell::BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Kestrine Standard SDR")};
  return t;
}

vell::FrameDisplayConfig AcesConfig() {
  vell::FrameDisplayConfig c;
  c.displayTransform = SharedTransforms().display;
  c.cscTransform = SharedTransforms().csc;
  c.viewTransform = SharedTransforms().view;
  return c;
}

vell::AdjustmentToneParams AcesAdjust() {
  vell::FrameAdjust adjust;
  adjust.exposure = 0.3f;
  adjust.wbTempK = 5000.0f;
  adjust.contrast = 0.15f;
  adjust.saturation = 0.2f;
  adjust.curveDomain = 1;
  adjust.curve = {{0.0f, 0.0f}, {0.25f, 0.22f}, {0.75f, 0.8f}, {1.0f, 1.0f}};
  vell::AdjustmentToneParams params = vell::BuildAdjustmentToneParams(adjust);
  params.toneEqualizer = {0.4f, -0.3f, 0.0f};  // the builder leaves it off; measure it anyway
  return params;
}

// Times `body` on a fresh copy of `src` each iteration.
template <typename Body>
void TimeOnCopies(benchmark::State& state, const cv::Mat& src, Body body) {
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = src.clone();
    state.ResumeTiming();
    body(img);
    benchmark::DoNotOptimize(img.data);
  }
  Report(state, src);
}

// --- Whole chain -------------------------------------------------------------------

void BM_DisplayChainAces(benchmark::State& state) {
  const Frame f = FrameOf(state);
  const cv::Mat src = MakePositive(f.width, f.height);
  const vell::FrameDisplayConfig config = AcesConfig();
  const vell::AdjustmentToneParams params = AcesAdjust();
  vell::ApplyBackend& backend = vell::GetApplyBackend();
  vell::ApplyDisplayChain(src(cv::Rect(0, 0, 64, 64)).clone(), config, backend, &params, RoadOf(state));
  TimeOnCopies(state, src, [&](cv::Mat& img) {
    cv::Mat out = vell::ApplyDisplayChain(img, config, backend, &params, RoadOf(state));
    benchmark::DoNotOptimize(out.data);
  });
}

void BM_DisplayChainPlain(benchmark::State& state) {
  const Frame f = FrameOf(state);
  const cv::Mat src = MakePositive(f.width, f.height);
  vell::FrameDisplayConfig config;
  config.displayTransform = SharedTransforms().display;
  vell::ApplyBackend& backend = vell::GetApplyBackend();
  vell::ApplyDisplayChain(src(cv::Rect(0, 0, 64, 64)).clone(), config, backend, nullptr, RoadOf(state));
  TimeOnCopies(state, src, [&](cv::Mat& img) {
    cv::Mat out = vell::ApplyDisplayChain(img, config, backend, nullptr, RoadOf(state));
    benchmark::DoNotOptimize(out.data);
  });
}

// --- The memory floor ----------------------------------------------------------------

// One read-and-write pass over the image, spread as the chain's passes are.
void BM_ReadWriteFloor(benchmark::State& state) {
  const Frame f = FrameOf(state);
  const cv::Mat src = MakePositive(f.width, f.height);
  TimeOnCopies(state, src, [&](cv::Mat& img) {
    vell::ParallelRows(img.rows, vell::RowBandCount(img.total()), [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        float* p = img.ptr<float>(y);
        for (int x = 0; x < img.cols * 3; ++x) p[x] = p[x] * 0.5f + 0.25f;
      }
    });
  });
}

// --- Stages of the ACES route, each on the image the stages before it leave -----

enum Stage {
  kHighlightSafety,
  kCscTransform,
  kPrimaryAdjustments,
  kToneEqualizer,
  kViewTransform,
  kDisplayCurves,
  kGamutSafety,
  kStageCount
};

void RunStage(int stage, cv::Mat& img, const vell::AdjustmentToneParams& params) {
  switch (stage) {
    case kHighlightSafety:
      vell::ApplyAdxHighlightSafetyCpu(img);
      break;
    case kCscTransform:
      vell::ApplyOcioCpuInPlace(SharedTransforms().csc->cpuProcessor, img);
      break;
    case kPrimaryAdjustments:
      vell::ApplyPrimaryAdjustments(img, params);
      break;
    case kToneEqualizer:
      vell::ApplyToneEqualizer(img, params.toneEqualizer);
      break;
    case kViewTransform:
      vell::ApplyOcioCpuInPlace(SharedTransforms().view->cpuProcessor, img);
      break;
    case kDisplayCurves:
      vell::ApplyDisplayLegacyCurves(img, params);
      break;
    case kGamutSafety:
      vell::ApplyDisplayGamutSafetyCpu(img, 0, 1);
      break;
    default:
      break;
  }
}

// The preview road's form of a stage; the stages it runs exactly are the
// exact stages.
void RunPreviewStage(int stage, cv::Mat& img, const vell::AdjustmentToneParams& params) {
  const int bands = vell::RowBandCount(img.total());
  switch (stage) {
    case kPrimaryAdjustments: {
      vell::DisplayCpuSteps steps;
      steps.primary = &params;
      vell::RunDisplayCpuSteps(img, steps, vell::DisplayRoad::kPreview);
      break;
    }
    case kToneEqualizer: {
      const vell::ToneEqualizerGuide guide = vell::ToneEqualizerGuide::Preview(img, params.toneEqualizer);
      vell::ParallelRows(img.rows, bands, [&](int first, int end) {
        cv::Mat rows = img.rowRange(first, end);
        guide.ApplyRows(rows, first);
      });
      break;
    }
    case kViewTransform: {
      const std::vector<vell::DisplayCpuTransform> view{
          vell::DisplayCpuTransform{SharedTransforms().view->cpuProcessor, SharedTransforms().view->key}};
      vell::ApplyPreviewSceneDisplayTransforms(img, view);
      break;
    }
    case kGamutSafety:
      vell::PrepareDisplayGamutSafetyPreview();
      vell::ParallelRows(img.rows, bands, [&](int first, int end) {
        cv::Mat rows = img.rowRange(first, end);
        vell::ApplyDisplayGamutSafetyPreview(rows, 0, 1);
      });
      break;
    default:
      RunStage(stage, img, params);
      break;
  }
}

void BM_AcesStage(benchmark::State& state) {
  const Frame f = FrameOf(state);
  const int stage = static_cast<int>(state.range(1));
  const bool preview = state.range(2) == 1;
  const vell::AdjustmentToneParams params = AcesAdjust();
  cv::Mat src = MakePositive(f.width, f.height);
  // The tone equalizer is timed alone on the adjusted image; the primary
  // adjustments stage includes it. The stages before run exactly.
  for (int s = 0; s < stage; ++s) {
    if (s != kToneEqualizer) RunStage(s, src, params);
  }
  if (preview) {
    cv::Mat warm = src(cv::Rect(0, 0, 64, 64)).clone();  // bakes the preview's tables
    RunPreviewStage(stage, warm, params);
  }
  TimeOnCopies(state, src, [&](cv::Mat& img) {
    if (preview) {
      RunPreviewStage(stage, img, params);
    } else {
      RunStage(stage, img, params);
    }
  });
}

void StageArgs(benchmark::internal::Benchmark* b) {
  for (int size : {0, 1}) {
    for (int stage = 0; stage < kStageCount; ++stage) {
      for (int road : {0, 1}) b->Args({size, stage, road});
    }
  }
}

// Arg 0: 6000 x 4000 (24 MP); arg 1: 2560 x 1707 preview.
BENCHMARK(BM_ReadWriteFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// Second arg of the whole chain: 0 exact road, 1 preview road. A first call
// on a small crop bakes the preview's tables, which a running program keeps.
BENCHMARK(BM_DisplayChainAces)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DisplayChainPlain)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// Second arg: 0 highlight safety, 1 ADX -> ACEScg, 2 primary adjustments
// (tone equalizer included), 3 tone equalizer, 4 ACEScg -> display,
// 5 display curves, 6 gamut safety. Third arg: 0 exact road (the stage's own
// function over the whole image), 1 preview road.
BENCHMARK(BM_AcesStage)->Apply(StageArgs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
