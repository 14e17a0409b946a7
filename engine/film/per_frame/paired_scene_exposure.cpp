#include "engine/film/per_frame/paired_scene_exposure.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include <opencv2/core.hpp>

#include "engine/film/analysis/analysis_samples.h"
#include "engine/film/analysis/auto_exposure.h"
#include "engine/film/apply/paired_density_codes.h"
#include "engine/film/density/transmittance_density.h"

namespace vell {
namespace {

constexpr const char* kSceneExposureStage = "paired_scene_exposure";
constexpr int kCancelStride = 32;
// 1/1023 in single precision: codes to normalised codes.
constexpr float kCodeToNormalised = 0.0009775171f;

}  // namespace

void EstimatePairedSceneExposure(const cv::Mat& working, const FilmAnalysisSettings& settings,
                                 const EngineCallHooks& hooks, PerFrameApplyParams& params) {
  const FitStageTimer timer(hooks, kSceneExposureStage, -1);
  if (working.empty() || working.type() != CV_32FC3) return;
  const std::array<double, 3> dMin{params.dMin[0], params.dMin[1], params.dMin[2]};
  const std::array<float, 3> seed = ComputeTransmittanceFloorSeed(dMin, params.floorShift);
  PairedDensityAdxParams block = params.pairedDensityAdxV3;
  const float offset = params.transmittanceOffset;
  AdjustPairedParamsForOffset(block, offset, seed[1]);
  const std::array<float, 3> floor = ComputeTransmittanceFloor(seed, dMin, params.floorShift);
  const bool floored = floor[0] > 0.0f;

  cv::Mat codes(working.size(), CV_32FC3);
  for (int y = 0; y < working.rows; ++y) {
    if (y % kCancelStride == 0) ThrowIfFitCancelled(hooks);
    const cv::Vec3f* in = working.ptr<cv::Vec3f>(y);
    cv::Vec3f* out = codes.ptr<cv::Vec3f>(y);
    for (int x = 0; x < working.cols; ++x) {
      float d[3];
      for (int c = 0; c < 3; ++c) {
        float t = in[x][c];
        if (offset > 0.0f) t += offset;
        if (floored) t = SoftTransmittanceFloor(t, floor[static_cast<std::size_t>(c)]);
        d[c] = static_cast<float>(DensityFromTransmittance(t));
      }
      const std::array<float, 3> code = MapPairedDensityToCodes(block, d[0], d[1], d[2]);
      out[x] = cv::Vec3f(code[0] * kCodeToNormalised, code[1] * kCodeToNormalised, code[2] * kCodeToNormalised);
    }
  }
  if (!cv::checkRange(codes)) return;

  const cv::Mat density = SelectReliableAnalysisSamples(working, nullptr, hooks);
  const AnalysisSampleAdmission admission = CollectAnalysisSamples(density, hooks);
  const AeResult estimate = EstimateFrameAutoExposure(codes, settings, hooks, admission.mask);
  if (estimate.aeGain > 0.0 && estimate.aeGain <= static_cast<double>(std::numeric_limits<float>::max())) {
    params.aePMin = static_cast<float>(estimate.aePMin);
    params.aeGain = static_cast<float>(estimate.aeGain);
  }
}

}  // namespace vell
