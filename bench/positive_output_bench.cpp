// A positive leaving its working source, per megapixel of a 24-megapixel
// frame: the tile renderer (colour bridge, pre-tone, local tone through a
// guide built beforehand, post-tone) over the whole frame, and the output
// renders of the edited ACEScg frame to a scene-relative SDR display and to
// the rendered-colorimetric HDR display (two conversions and the shoulder);
// next to them the bridge's bare OCIO CPU processor over the same pixels in
// one call. Then the PQ re-encode from Display P3 to Rec. 2020 primaries
// next to a plain loop over its single-pixel form. Argument 0 spreads rows
// as the program does; argument 1 holds the whole thread budget so that
// every pass stays on the calling thread. Each benchmark reports
// "ms_per_MP".
#include <benchmark/benchmark.h>

#include <OpenColorIO/OpenColorIO.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <string>

#include "bench/bench_counters.h"
#include "bench/bench_positive_frame.h"
#include "bench/program_thread_settings.h"
#include "engine/color/adjust/positive_adjust_params.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/output/positive_output_render.h"
#include "engine/color/output/positive_tile_renderer.h"
#include "engine/color/output/positive_working_source.h"
#include "engine/color/output/pq_rec2020_reencode.h"
#include "engine/compute/interface/apply_backend.h"
#include "foundation/threads/thread_budget.h"

namespace {

constexpr int kWidth = vell::bench::kPositiveFrameWidth;
constexpr int kHeight = vell::bench::kPositiveFrameHeight;
constexpr int kCpu = vell::kPositiveExecutionCpuNoGpu;
const std::string kConfig(vell::kEmbeddedOcioConfigPath);


const std::shared_ptr<const vell::OcioTransform>& Bridge() {
  static const std::shared_ptr<const vell::OcioTransform> bridge =
      vell::CreateOcioColorSpaceTransform(kConfig, "Linear Rec.2020", "ACEScg");
  return bridge;
}

// The source reader hands out views of the frame: no copy of its own.
vell::PositiveRegionReader Reader() {
  return [](const cv::Rect& rect, cv::Mat* out, std::string*) {
    *out = vell::bench::WideRangePositiveFrame()(rect);
    return true;
  };
}

const vell::PositiveTileRenderer& Renderer() {
  static const vell::PositiveTileRenderer renderer = [] {
    auto source = vell::PreparePositiveWorkingSource(vell::bench::BenchPositiveAdjust(), kWidth, kHeight, "bench-frame", Bridge());
    vell::ApplyBackend& backend = vell::GetApplyBackend();
    auto guide = vell::RunPositiveLocalAnalysis(source, Reader(), backend, kCpu, {});
    return vell::MakePositiveTileRenderer(source, guide, Reader(), backend, kCpu, {});
  }();
  return renderer;
}

const cv::Mat& Edited() {
  static const cv::Mat edited = [] {
    cv::Mat out;
    Renderer()(cv::Rect(0, 0, kWidth, kHeight), &out, nullptr);
    return out;
  }();
  return edited;
}

vell::PositiveOutputTarget SceneSdr() {
  vell::PositiveOutputTarget t;
  t.kind = vell::kPositiveOutputSdr;
  t.sourceReferral = 1;
  t.sceneOutput =
      vell::BuildOcioDisplayProcessor(kConfig, "ACEScg", "Display P3 - Display", "ACES 2.0 - SDR 100 nits (P3 D65)");
  return t;
}

vell::PositiveOutputTarget RenderedHdr() {
  vell::PositiveOutputTarget t;
  t.kind = vell::kPositiveOutputHdr;
  t.intent = vell::kPositiveIntentRenderedColorimetric;
  t.sourceReferral = 1;
  t.hdr = 1;
  t.hdrView = {1000, 1};
  t.renderedHdrLinear = vell::CreateOcioColorSpaceTransform(kConfig, "ACEScg", "Linear P3-D65");
  t.renderedHdrEncode = vell::CreateOcioColorSpaceTransform(kConfig, "Linear P3-D65", "ST2084-P3-D65 - Display");
  return t;
}

const cv::Mat& PqCodes() {
  static const cv::Mat codes = [] {
    cv::Mat m(kHeight, kWidth, CV_32FC3);
    cv::RNG(11).fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
  }();
  return codes;
}

void Report(benchmark::State& state) {
  vell::bench::ReportMsPerMegapixel(state, static_cast<double>(kWidth) * kHeight / 1e6);
}

std::unique_ptr<vell::ExtraThreadLease> Threads(const benchmark::State& state) {
  return vell::bench::HoldExtraThreads(state.range(0) != 0);
}

void BM_RenderPositiveTiles(benchmark::State& state) {
  const vell::PositiveTileRenderer& renderer = Renderer();
  const auto lease = Threads(state);
  for (auto _ : state) {
    cv::Mat out;
    std::string reason;
    if (!renderer(cv::Rect(0, 0, kWidth, kHeight), &out, &reason)) {
      state.SkipWithError(reason.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

void RenderOutput(benchmark::State& state, const vell::PositiveOutputTarget& target) {
  const cv::Mat& edited = Edited();
  vell::ApplyBackend& backend = vell::GetApplyBackend();
  const auto lease = Threads(state);
  for (auto _ : state) {
    cv::Mat out;
    std::string reason;
    if (!vell::RenderPositiveOutput(edited, target, backend, kCpu, &out, &reason)) {
      state.SkipWithError(reason.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

void BM_RenderPositiveOutputSdr(benchmark::State& state) { RenderOutput(state, SceneSdr()); }
void BM_RenderPositiveOutputRenderedHdr(benchmark::State& state) { RenderOutput(state, RenderedHdr()); }

// The bridge's OCIO CPU processor over a copy of the frame in one call.
void BM_BridgeOcioCpuBare(benchmark::State& state) {
  const auto& cpu = Bridge()->cpuProcessor;
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat image = vell::bench::WideRangePositiveFrame().clone();
    state.ResumeTiming();
    OCIO_NAMESPACE::PackedImageDesc desc(image.ptr<float>(), image.cols, image.rows, 3);
    cpu->apply(desc);
    benchmark::DoNotOptimize(image.data);
  }
  Report(state);
}

void BM_ReencodePqP3ToRec2020(benchmark::State& state) {
  const cv::Mat& codes = PqCodes();
  const auto lease = Threads(state);
  for (auto _ : state) {
    cv::Mat out = vell::ReencodePqP3ToRec2020(codes);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

// One pixel at a time on the calling thread.
void BM_PqReencodeScalarLoop(benchmark::State& state) {
  const cv::Mat& codes = PqCodes();
  for (auto _ : state) {
    cv::Mat out = codes.clone();
    for (int y = 0; y < out.rows; ++y) {
      float* row = out.ptr<float>(y);
      for (int x = 0; x < out.cols; ++x) vell::ReencodePqP3ToRec2020Pixel(row + 3 * x);
    }
    benchmark::DoNotOptimize(out.data);
  }
  Report(state);
}

BENCHMARK(BM_RenderPositiveTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderPositiveOutputSdr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderPositiveOutputRenderedHdr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeOcioCpuBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReencodePqP3ToRec2020)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PqReencodeScalarLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
