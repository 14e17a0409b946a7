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
#include "bench/bench_positive_frame.h"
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

constexpr int kWidth = vell::bench::kPositiveFrameWidth;
constexpr int kHeight = vell::bench::kPositiveFrameHeight;


const vell::PositiveAdjustParams& Params() {
  static const vell::PositiveAdjustParams params = *vell::BuildPositiveAdjustParams(vell::bench::BenchPositiveAdjust());
  return params;
}

const vell::PositiveLocalGrid& Grid() {
  static const vell::PositiveLocalGrid grid = vell::ComputePositiveLocalGrid(kWidth, kHeight);
  return grid;
}

cv::Mat PreToned() {
  cv::Mat out;
  vell::ApplyPositiveAdjustStage(vell::bench::WideRangePositiveFrame(), Params(), vell::kPositivePreToneStage, vell::GetApplyBackend(),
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
  const cv::Mat& frame = vell::bench::WideRangePositiveFrame();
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
      vell::ApplyPositiveAdjustStage(vell::bench::WideRangePositiveFrame()(r), Params(), vell::kPositivePreToneStage, backend,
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
    cv::Mat img = vell::bench::WideRangePositiveFrame().clone();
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
