// The density LLF field of an export on the CPU backend, with the
// program's row threads, for a 6000 x 4000 colour negative of a roll:
//
// - BM_PrepareExportDensityLlfField: the reduction to a long edge of 2048
//   through the frame's spatial map, the anchor solve and the LLF pass that
//   yields the field.
// - BM_WarpDensityLlfField: that field resampled back onto the 6000 x 4000
//   frame.
// - BM_PlainRollApply: the reference, the roll film apply of the same frame
//   without LLF in the same run.
// - BM_LlfAnchorSolve: the anchor solve alone (probe codes through the OCIO
//   configuration and the roll inversion), per frame.
// Times are in ms per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include <opencv2/core.hpp>

#include "bench/program_thread_settings.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/film/density/density_llf_field.h"
#include "engine/film/density/llf_anchors.h"

namespace {

const cv::Size kFrameSize(6000, 4000);
const std::string kConfig(vell::kEmbeddedOcioConfigPath);

const cv::Mat& Frame() {
  static const cv::Mat image = [] {
    cv::Mat t(kFrameSize, CV_32FC3);
    for (int y = 0; y < t.rows; ++y) {
      auto* row = t.ptr<cv::Vec3f>(y);
      for (int x = 0; x < t.cols; ++x) {
        const float u = static_cast<float>(x) / static_cast<float>(t.cols);
        const float v = static_cast<float>(y) / static_cast<float>(t.rows);
        const bool patch = ((x * 16 / t.cols) + (y * 12 / t.rows)) % 3 == 0;
        const float d = 0.2f + 1.8f * u * v + (patch ? 0.35f : 0.0f);
        row[x] = cv::Vec3f(0.55f * std::pow(10.0f, -d), 0.32f * std::pow(10.0f, -1.1f * d),
                           0.18f * std::pow(10.0f, -1.2f * d));
      }
    }
    return t;
  }();
  return image;
}

const vell::FilmApplyState& State() {
  static const vell::FilmApplyState state = [] {
    vell::FilmApplyState s;
    s.rollModel.valid = true;
    s.rollModel.profiles.resize(1);
    vell::DensityResponseCurve& curve = s.rollModel.curve;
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
    s.exposures = {vell::AeResult{95.0, 1.1, std::nullopt}};
    return s;
  }();
  return state;
}

vell::SpatialSourceMap FrameMap() {
  vell::SpatialSourceMap map;
  map.sourceWidth = map.outputWidth = kFrameSize.width;
  map.sourceHeight = map.outputHeight = kFrameSize.height;
  return map;
}

vell::DensityLlfField Field(vell::ApplyBackend& backend) {
  return vell::PrepareExportDensityLlfField(backend, Frame(), FrameMap(), State(), 0, vell::FilmAnalysisSettings{},
                                            kConfig, nullptr, 0.6f, -0.4f);
}

void BM_PrepareExportDensityLlfField(benchmark::State& state) {
  vell::CpuApplyBackend backend;
  bool ok = !Field(backend).field.empty();
  for (auto _ : state) {
    const vell::DensityLlfField field = Field(backend);
    ok = ok && !field.field.empty();
    benchmark::DoNotOptimize(field.field.data);
  }
  if (!ok) state.SkipWithError("no field");
}

void BM_WarpDensityLlfField(benchmark::State& state) {
  vell::CpuApplyBackend backend;
  const vell::DensityLlfField field = Field(backend);
  bool ok = !field.field.empty();
  for (auto _ : state) {
    const cv::Mat warped = vell::WarpDensityLlfField(backend, field, FrameMap());
    ok = ok && warped.size() == kFrameSize;
    benchmark::DoNotOptimize(warped.data);
  }
  if (!ok) state.SkipWithError("no warped field");
}

void BM_PlainRollApply(benchmark::State& state) {
  vell::CpuApplyBackend backend;
  const vell::FilmApplyState& s = State();
  for (auto _ : state) {
    const cv::Mat codes = backend.ApplyRollSpectral(Frame(), s.rollModel.profiles[0], s.rollModel.curve,
                                                    *s.exposures[0], vell::FilmAnalysisSettings{}, nullptr, {});
    benchmark::DoNotOptimize(codes.data);
  }
}

void BM_LlfAnchorSolve(benchmark::State& state) {
  const vell::FilmApplyState& s = State();
  vell::ComputeLlfProbeCodes(kConfig, 0.0f, 0.0f);
  for (auto _ : state) {
    const cv::Mat probe = vell::ComputeLlfProbeCodes(kConfig, 0.6f, -0.4f);
    const std::array<float, 3> anchors = vell::SolveRollLlfAnchors(
        s.rollModel.profiles[0], s.rollModel.curve, vell::FilmAnalysisSettings{}, *s.exposures[0], probe);
    benchmark::DoNotOptimize(anchors);
  }
}

}  // namespace

BENCHMARK(BM_PrepareExportDensityLlfField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpDensityLlfField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRollApply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LlfAnchorSolve)->Unit(benchmark::kMillisecond);
