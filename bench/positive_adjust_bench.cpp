// The positive pipeline's CPU stages on a 24-megapixel ACEScg frame, per
// megapixel: pre-tone (white balance and exposure), the local tone operator
// (shadows and highlights, over tiles of at most 2^20 pixels as the tile
// renderer hands them), post-tone (contrast, saturation and a curve set) and
// the three in a row; next to them the ACES display chain of
// display_chain_bench on the same frame, and the local analysis (tile plan
// statistics and guide field) of that frame. Argument 0 spreads rows as the
// program does; argument 1 holds the whole thread budget so that every pass
// stays on the calling thread. Each benchmark reports "ms_per_MP".
//
// The stages write fresh 24-megapixel images; where first-touch page faults
// are costly (virtual machines) they can outweigh the arithmetic, and
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967296
// keeps the heap mapped between iterations to time the arithmetic alone.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_counters.h"
#include "bench/program_thread_settings.h"
#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/display_chain.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/display/frame_display_config.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/adjust/positive_adjust_params.h"
#include "engine/color/adjust/positive_local_tone.h"
#include "engine/compute/interface/apply_backend.h"
#include "foundation/threads/thread_budget.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A wide-range ACEScg positive: log-luminance gradients from deep shadow to
// bright highlights, colour that drifts across the frame, and noise.
const cv::Mat& Frame() {
  static const cv::Mat frame = [] {
    cv::Mat image(kHeight, kWidth, CV_32FC3);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = image.ptr<cv::Vec3f>(y);
      for (int x = 0; x < kWidth; ++x) {
        const float u = static_cast<float>(x) / kWidth;
        const float v = static_cast<float>(y) / kHeight;
        const float level = std::exp2(-9.0f + 12.0f * u + 1.5f * std::sin(9.0f * v));
        row[x] = cv::Vec3f(level * (0.8f + 0.4f * v), level, level * (1.2f - 0.4f * u));
      }
    }
    cv::Mat noise(kHeight, kWidth, CV_32FC3);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0.97, 1.03);
    return cv::Mat(image.mul(noise));
  }();
  return frame;
}

vell::PositiveAdjust Adjust() {
  vell::PositiveAdjust a;
  a.exposureEv = 0.4f;
  a.temperatureK = 6200.0f;
  a.tint = 6.0f;
  a.shadows = 0.6f;
  a.highlights = -0.5f;
  a.contrast = 0.2f;
  a.saturation = 0.15f;
  a.curves[0] = {{0.0f, 0.02f}, {0.3f, 0.35f}, {0.7f, 0.72f}, {1.0f, 0.98f}};
  a.curves[1] = {{0.0f, 0.0f}, {0.5f, 0.53f}, {1.0f, 1.0f}};
  a.curves[3] = {{0.0f, 0.0f}, {0.5f, 0.47f}, {1.0f, 1.0f}};
  return a;
}

const vell::PositiveAdjustParams& Params() {
  static const vell::PositiveAdjustParams params = *vell::BuildPositiveAdjustParams(Adjust());
  return params;
}

const vell::PositiveLocalGrid& Grid() {
  static const vell::PositiveLocalGrid grid = vell::ComputePositiveLocalGrid(kWidth, kHeight);
  return grid;
}

cv::Mat PreToned() {
  cv::Mat out;
  vell::ApplyPositiveAdjustStage(Frame(), Params(), vell::kPositivePreToneStage, vell::GetApplyBackend(),
                                 vell::kPositiveExecutionCpu, out);
  return out;
}

// Statistics of every planned tile gathered into the mosaic.
cv::Mat Statistics(const cv::Mat& preToned) {
  cv::Mat mosaic(Grid().gridHeight, Grid().gridWidth, CV_32FC3);
  for (const vell::PositiveAnalysisTile& t : vell::PlanPositiveAnalysisTiles(Grid())) {
    const cv::Rect rect(t.sourceX, t.sourceY, t.sourceWidth, t.sourceHeight);
    const cv::Mat cells = vell::ReducePositiveTileStatistics(preToned(rect), Grid(), t);
    cells.copyTo(mosaic(cv::Rect(t.gridX, t.gridY, t.gridWidth, t.gridHeight)));
  }
  return mosaic;
}

// Render tiles of 1024 x 1024 source pixels (the last ones smaller).
std::vector<cv::Rect> RenderTiles() {
  std::vector<cv::Rect> tiles;
  for (int y = 0; y < kHeight; y += 1024)
    for (int x = 0; x < kWidth; x += 1024)
      tiles.emplace_back(x, y, std::min(1024, kWidth - x), std::min(1024, kHeight - y));
  return tiles;
}

void Report(benchmark::State& state) {
  vell::bench::ReportMsPerMegapixel(state, static_cast<double>(kWidth) * kHeight / 1e6);
}

// Argument 1 runs on one thread.
std::unique_ptr<vell::ExtraThreadLease> Threads(const benchmark::State& state) {
  return vell::bench::HoldExtraThreads(state.range(0) != 0);
}

void BM_PositivePreTone(benchmark::State& state) {
  const cv::Mat& frame = Frame();
  const auto lease = Threads(state);
  for (auto _ : state) {
    cv::Mat out;
    vell::ApplyPositiveAdjustStage(frame, Params(), vell::kPositivePreToneStage, vell::GetApplyBackend(),
                                   vell::kPositiveExecutionCpu, out);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

void BM_PositiveLocalTone(benchmark::State& state) {
  const cv::Mat preToned = PreToned();
  const cv::Mat field = vell::BuildPositiveLocalToneField(Statistics(preToned), Grid());
  const std::vector<cv::Rect> tiles = RenderTiles();
  const auto lease = Threads(state);
  for (auto _ : state) {
    for (const cv::Rect& r : tiles) {
      const vell::PositiveTilePlacement placement{static_cast<float>(r.x), static_cast<float>(r.y), 1.0f, 1.0f};
      cv::Mat out = vell::ApplyPositiveLocalTone(preToned(r), field, Grid(), placement, Params().shadows,
                                                 Params().highlights);
      benchmark::DoNotOptimize(out.data);
    }
  }
  Report(state);
}

void BM_PositivePostTone(benchmark::State& state) {
  const cv::Mat preToned = PreToned();
  const auto lease = Threads(state);
  for (auto _ : state) {
    cv::Mat out;
    vell::ApplyPositiveAdjustStage(preToned, Params(), vell::kPositivePostToneStage, vell::GetApplyBackend(),
                                   vell::kPositiveExecutionCpu, out);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

// Pre-tone, local tone and post-tone over the render tiles, with the guide
// field built beforehand.
void BM_PositiveStages(benchmark::State& state) {
  const cv::Mat field = vell::BuildPositiveLocalToneField(Statistics(PreToned()), Grid());
  const std::vector<cv::Rect> tiles = RenderTiles();
  const auto lease = Threads(state);
  vell::ApplyBackend& backend = vell::GetApplyBackend();
  for (auto _ : state) {
    for (const cv::Rect& r : tiles) {
      cv::Mat pre;
      vell::ApplyPositiveAdjustStage(Frame()(r), Params(), vell::kPositivePreToneStage, backend,
                                     vell::kPositiveExecutionCpu, pre);
      const vell::PositiveTilePlacement placement{static_cast<float>(r.x), static_cast<float>(r.y), 1.0f, 1.0f};
      const cv::Mat local =
          vell::ApplyPositiveLocalTone(pre, field, Grid(), placement, Params().shadows, Params().highlights);
      cv::Mat post;
      vell::ApplyPositiveAdjustStage(local, Params(), vell::kPositivePostToneStage, backend,
                                     vell::kPositiveExecutionCpu, post);
      benchmark::DoNotOptimize(post.data);
    }
  }
  Report(state);
}

// The local analysis: statistics of every planned tile, then the guide field.
void BM_PositiveLocalAnalysis(benchmark::State& state) {
  const cv::Mat preToned = PreToned();
  const auto lease = Threads(state);
  for (auto _ : state) {
    const cv::Mat field = vell::BuildPositiveLocalToneField(Statistics(preToned), Grid());
    benchmark::DoNotOptimize(field.data);
  }
  Report(state);
}

void BM_PositiveGuideField(benchmark::State& state) {
  const cv::Mat statistics = Statistics(PreToned());
  const auto lease = Threads(state);
  for (auto _ : state) {
    const cv::Mat field = vell::BuildPositiveLocalToneField(statistics, Grid());
    benchmark::DoNotOptimize(field.data);
  }
  Report(state);
}

// The ACES display chain of display_chain_bench over the same frame.
void BM_DisplayChainAcesSameFrame(benchmark::State& state) {
  const std::string config(vell::kEmbeddedOcioConfigPath);
  vell::FrameDisplayConfig display;
  try {
    display.displayTransform =
        vell::BuildOcioDisplayProcessor(config, "ADX10", "sRGB - Display", "Kestrine Standard SDR");
    display.cscTransform = vell::CreateOcioColorSpaceTransform(config, "ADX10", "ACEScg");
    display.viewTransform =
        vell::BuildOcioDisplayProcessor(config, "ACEScg", "sRGB - Display", "Kestrine Standard SDR");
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
  params.toneEqualizer = {0.4f, -0.3f, 0.0f};
  vell::ApplyBackend& backend = vell::GetApplyBackend();
  const auto lease = Threads(state);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat img = Frame().clone();
    state.ResumeTiming();
    cv::Mat out = vell::ApplyDisplayChain(img, display, backend, &params);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

BENCHMARK(BM_PositivePreTone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PositiveLocalTone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PositivePostTone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PositiveStages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayChainAcesSameFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PositiveLocalAnalysis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PositiveGuideField)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
