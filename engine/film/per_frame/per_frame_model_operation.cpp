#include "engine/film/per_frame/per_frame_model_operation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <numeric>
#include <vector>

#include "engine/film/analysis/analysis_samples.h"
#include "engine/film/analysis/auto_exposure.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/film_reasons.h"
#include "engine/film/per_frame/native_neutral_regions.h"
#include "engine/film/per_frame/paired_density_adx.h"
#include "engine/film/per_frame/paired_scene_exposure.h"
#include "engine/film/per_frame/per_frame_film_base.h"
#include "engine/film/per_frame/per_frame_gray_axis.h"

namespace vell {
namespace {

constexpr const char* kMethodCpu = "cpu";

// Least-squares slope of y on x over `count` points from `first`; 0 when
// the points do not determine one.
float EndSlope(const std::vector<float>& x, const std::vector<float>& y, std::size_t first, std::size_t count) {
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
  for (std::size_t i = first; i < first + count; ++i) {
    sx += x[i];
    sy += y[i];
    sxy += static_cast<double>(x[i]) * y[i];
    sxx += static_cast<double>(x[i]) * x[i];
  }
  const double m = static_cast<double>(count);
  const double denominator = m * sxx - sx * sx;
  if (std::abs(denominator) < 1e-18) return 0.0f;
  return static_cast<float>((m * sxy - sx * sy) / denominator);
}

// The core's ratio bins in ascending order of their axis values, scaled by
// the red and blue kBase, with the slopes of their first and last points.
void SetRatioCurve(const CorePerFrameFit& fit, PerFrameApplyParams& params) {
  const PerFrameFitModel& model = fit.model;
  const auto n = static_cast<std::size_t>(std::clamp(model.binCount, 0, kPerFrameFitBins));
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return model.xs[a] < model.xs[b]; });
  params.xs.clear();
  params.kr.clear();
  params.kb.clear();
  for (const std::size_t j : order) {
    params.xs.push_back(static_cast<float>(model.xs[j]));
    params.kr.push_back(static_cast<float>(model.kBase[0] * model.kr[j]));
    params.kb.push_back(static_cast<float>(model.kBase[2] * model.kb[j]));
  }
  if (n < 2) return;
  const std::size_t m = n < 3 ? 2 : 3;
  params.slopeLoR = EndSlope(params.xs, params.kr, 0, m);
  params.slopeHiR = EndSlope(params.xs, params.kr, n - m, m);
  params.slopeLoB = EndSlope(params.xs, params.kb, 0, m);
  params.slopeHiB = EndSlope(params.xs, params.kb, n - m, m);
}

void RollFrameStatistics(const PerFrameFitRequest& request, FilmFittingCore& core, const EngineCallHooks& hooks,
                         PerFrameFitResult& result) {
  ThrowIfFitCancelled(hooks);
  double lift = 0.0;
  const cv::Mat samples = SelectReliableAnalysisSamples(request.analysisImage, &lift, hooks);
  result.frameStat = core.AnalyzeFrame(samples.clone(), request.settings, hooks, lift);
  result.frameStat.transmittanceOffset = 0.0f;
  result.method = kMethodCpu;
  if (result.frameStat.samples.empty()) {
    result.reason = film_reason::kInvalidRollStat;
    return;
  }
  result.frameStat.transmittanceOffset = request.transmittanceOffset;
  ThrowIfFitCancelled(hooks);
  result.ok = true;
}

// The paired measurement; false when it gives no valid block (the core
// path runs instead).
bool PairedModel(const PerFrameFitRequest& request, const cv::Mat& working, const EngineCallHooks& hooks,
                 PerFrameFitResult& result) {
  const FilmBaseEstimate base = MeasurePerFrameFilmBase(request.baseImage, request.gateMargins, hooks, request.gateAngle);
  const FilmBaseEstimate companionBase =
      request.companionBaseImage.empty()
          ? FilmBaseEstimate{}
          : MeasurePerFrameFilmBase(request.companionBaseImage, request.gateMargins, hooks, request.gateAngle);
  PairedDensityAdxParams block =
      FitPairedDensityAdx(working, base, hooks, request.companionImage, companionBase, result.nativeRefit);
  if (!IsFiniteFilmApplyParams(block)) return false;

  PerFrameApplyParams params;
  for (std::size_t c = 0; c < 3; ++c) {
    params.dMin[c] = base.present ? base.density[c]
                                  : block[paired_index::kDensityOrigin + c] +
                                        block[paired_index::kDensitySpan + c] * block[paired_index::kBaseLevel];
  }
  if (result.nativeRefit && companionBase.present && !request.displayConfig.empty()) {
    result.neutralRegions =
        MeasureNativeNeutralRegions(working, request.companionImage, companionBase.density, params.dMin,
                                    request.displayConfig, hooks, block, request.transmittanceOffset);
  }
  params.pairedDensityAdxV3 = block;
  params.xs = {0.0f, 1.0f};
  params.kr = {1.0f, 1.0f};
  params.kb = {1.0f, 1.0f};
  params.adx10Scale = request.settings.adx10Scale;
  params.adx10Offset = request.settings.adx10Offset;
  params.transmittanceOffset = request.transmittanceOffset;
  EstimatePairedSceneExposure(working, request.settings, hooks, params);
  result.params = std::move(params);
  result.method = kMethodCpu;
  ThrowIfFitCancelled(hooks);
  result.ok = true;
  return true;
}

void CoreModel(const PerFrameFitRequest& request, const cv::Mat& working, FilmFittingCore& core,
               const EngineCallHooks& hooks, PerFrameFitResult& result) {
  ThrowIfFitCancelled(hooks);
  double lift = 0.0;
  const cv::Mat samples = SelectReliableAnalysisSamples(request.analysisImage, &lift, hooks);
  ThrowIfFitCancelled(hooks);
  const RollFrameStat frame = core.AnalyzeFrame(samples.clone(), request.settings, hooks, lift);
  const CorePerFrameFit fit = core.FitPerFrameModel(frame, request.settings, hooks);

  PerFrameApplyParams model;
  if (fit.ok) {
    for (std::size_t c = 0; c < 3; ++c) {
      model.dMin[c] = static_cast<float>(fit.model.dMin[c]);
      model.neutralDensityOff[c] = static_cast<float>(fit.model.densityOffset[c]);
      model.kBase[c] = static_cast<float>(fit.model.kBase[c]);
    }
    model.anchor = static_cast<float>(fit.model.anchor);
    model.floorShift = static_cast<float>(fit.floorShift);
    model.adx10Scale = request.settings.adx10Scale;
    model.adx10Offset = request.settings.adx10Offset;
    model.densityClipLo = request.settings.densityClipLo;
    if (request.paired == 1) {
      const cv::Mat codes = ApplyPerFrameModelCpu(samples, fit.model, request.settings);
      const AnalysisSampleAdmission admission = CollectAnalysisSamples(samples, hooks);
      const AeResult exposure = EstimateFrameAutoExposure(codes, request.settings, hooks, admission.mask);
      model.aePMin = static_cast<float>(exposure.aePMin);
      model.aeGain = static_cast<float>(exposure.aeGain);
    }
    SetRatioCurve(fit, model);
  }
  result.method = kMethodCpu;
  model.transmittanceOffset = request.transmittanceOffset;
  if (model.xs.size() < 2) {
    result.reason = film_reason::kInvalidPerFrameModel;
    return;
  }
  result.params = std::move(model);
  result.params.grayAxisV1 = FitPerFrameGrayAxis(working, result.params, hooks);
  ThrowIfFitCancelled(hooks);
  result.ok = true;
}

void PerFrameModel(const PerFrameFitRequest& request, FilmFittingCore& core, const EngineCallHooks& hooks,
                   PerFrameFitResult& result) {
  const cv::Mat& working = request.workingImage.empty() ? request.analysisImage : request.workingImage;
  if (request.paired == 1 && !request.baseImage.empty() && PairedModel(request, working, hooks, result)) return;
  CoreModel(request, working, core, hooks, result);
}

}  // namespace

PerFrameFitResult RunPerFrameModelOperation(const PerFrameFitRequest& request, FilmFittingCore& core,
                                            const EngineCallHooks& hooks) {
  PerFrameFitResult result;
  if (hooks.isCancelled && hooks.isCancelled()) {
    result.reason = film_reason::kCancelled;
    return result;
  }
  if (request.analysisImage.empty() || request.analysisImage.type() != CV_32FC3) {
    result.reason = film_reason::kInvalidAnalysisImage;
    return result;
  }
  try {
    ThrowIfFitCancelled(hooks);
    if (request.mode == 1) {
      PerFrameModel(request, core, hooks, result);
    } else if (request.mode == 0) {
      RollFrameStatistics(request, core, hooks, result);
    } else {
      ThrowIfFitCancelled(hooks);
      result.ok = true;
    }
  } catch (const FilmFitCancelled&) {
    result = PerFrameFitResult{};
    result.reason = film_reason::kCancelled;
  } catch (const std::exception& error) {
    result.ok = false;
    result.reason = ExceptionReason(error);
  } catch (...) {
    result.ok = false;
    result.reason = film_reason::kFitException;
  }
  return result;
}

}  // namespace vell
