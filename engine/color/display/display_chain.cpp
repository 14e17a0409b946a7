#include "engine/color/display/display_chain.h"

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/adx_highlight_safe_display.h"
#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/color_reasons.h"
#include "engine/color/display/display_cpu_road.h"
#include "engine/color/display/display_gamut_safety.h"
#include "engine/color/display/frame_display_config.h"
#include "engine/color/display/highlight_shoulder.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/lut/user_lut_transform.h"
#include "engine/compute/interface/apply_backend.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vell {
namespace {

bool GpuAllowed(const FrameDisplayConfig& config, ApplyBackend& backend) {
  return config.cpuOnly == 0 && backend.IsGpu();
}

bool PrimaryOn(const AdjustmentToneParams* adjust) { return adjust != nullptr && adjust->enabled == 1; }

bool AnyUserLut(const FrameDisplayConfig& config) {
  return config.userLutScene != nullptr || config.userLutView != nullptr || config.userLutLook != nullptr;
}

// A GPU step that counts only with a non-empty result.
bool GpuProgram(ApplyBackend& backend, const cv::Mat& in, const std::string& key, cv::Mat& out,
                bool gamutSafety = false) {
  return backend.ApplyKeyedDisplay(in, key, out, gamutSafety ? kKeyedDisplayGamutSafety : kKeyedDisplayPlain) && !out.empty();
}

void CpuTransform(const OcioTransform& t, cv::Mat& image) { ApplyOcioCpuInPlace(t.cpuProcessor, image); }

DisplayCpuTransform CpuStep(const OcioTransform& t) { return DisplayCpuTransform{t.cpuProcessor, t.key}; }
DisplayCpuTransform CpuStep(const UserLutTransform& t) { return DisplayCpuTransform{t.cpuProcessor, t.key}; }

// The CPU steps with the finishing steps of FinishDisplayChainCpu.
cv::Mat FinishCpuSteps(cv::Mat image, const FrameDisplayConfig& config, const AdjustmentToneParams* adjust,
                       DisplayCpuSteps& steps, DisplayRoad road) {
  if (adjust != nullptr && config.displayCurve != 0 && adjust->displayCurveActive != 0) {
    steps.displayCurves = adjust;
  }
  steps.gamutSafety = config.gamutSafety == 1;
  steps.safetyGamut = static_cast<int>(config.safetyGamut);
  steps.safetyTransfer = static_cast<int>(config.safetyTransfer);
  RunDisplayCpuSteps(image, steps, road);
  return image;
}

// ApplyDisplayProcessorCpu of the display transform, then FinishDisplayChainCpu.
cv::Mat DisplayProcessorCpuSteps(cv::Mat image, const FrameDisplayConfig& config, const AdjustmentToneParams* adjust,
                                 DisplayRoad road) {
  DisplayCpuSteps steps;
  steps.shoulder = kAdxHighlightShoulder;
  steps.displayTransforms.push_back(CpuStep(*config.displayTransform));
  return FinishCpuSteps(image, config, adjust, steps, road);
}

void RefuseBalancedShadowRecipe() { throw std::invalid_argument(color_reason::kInvalidBalancedShadowRecipe); }

// --- Cineon monitor -----------------------------------------------------------

inline float SrgbEncode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f; }

}  // namespace

void EncodeCineonMonitor(cv::Mat& image, float viewerGamma) {
  if (image.empty() || image.type() != CV_32FC3) {
    return;
  }
  cv::Mat work = image.isContinuous() ? image : image.clone();
  float* v = work.ptr<float>();
  const size_t n = work.total() * 3;
  const float g = viewerGamma > 0.0f ? viewerGamma : 1.0f;
  for (size_t i = 0; i < n; ++i) {
    float x = v[i];
    if (!std::isfinite(x) || !(x > 0.0f)) {
      x = 0.0f;
    } else if (x > 0.85f) {
      x = 0.85f + 0.14999998f * (1.0f - std::exp(-(x - 0.85f) / 0.14999998f));
    }
    if (g != 1.0f) {
      const float base = (std::isfinite(x) && x >= 0.0f) ? std::min(x, 1.0f) : 0.0f;
      x = SrgbEncode(std::pow(base, g));
    } else {
      x = (!std::isfinite(x) || x < 0.0f) ? 0.0f : SrgbEncode(std::min(x, 1.0f));
    }
    v[i] = x;
  }
  if (work.data != image.data) {
    work.copyTo(image);
  }
}

namespace {

cv::Mat CineonMonitorRoute(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend) {
  if (image.empty()) {
    return image;
  }
  ApplyAdxHighlightSafety(image, config.cpuOnly, backend);
  EncodeCineonMonitor(image, config.viewerGamma);
  if (config.cineonOutputTransform != nullptr) {
    CpuTransform(*config.cineonOutputTransform, image);
  } else if (config.cineonNeedsOutputTransform == 1) {
    return cv::Mat();
  }
  if (config.gamutSafety == 1) {
    ApplyDisplayGamutSafetyCpu(image, static_cast<int>(config.safetyGamut), static_cast<int>(config.safetyTransfer));
  }
  return image;
}

// --- Balanced shadow hold -------------------------------------------------------

void ValidateBalancedShadowRecipe(const FrameDisplayConfig& config) {
  const bool openDrtDefaultView =
      config.displayViewId == kDisplayViewOpenDrtDefaultNoToe || config.displayViewId == kDisplayViewOpenDrtDefault;
  if (!openDrtDefaultView || AnyUserLut(config) || config.cineonMonitor != 0 ||
      config.hdrBase != 0 || config.hdrOutput != 0 || config.cscTransform == nullptr ||
      config.viewTransform == nullptr || !IsValidBalancedShadowStrength(config.shadowHold->strength)) {
    RefuseBalancedShadowRecipe();
  }
}

cv::Mat BalancedShadowRoute(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend,
                            const AdjustmentToneParams* adjust, DisplayRoad road) {
  const OcioTransform& csc = *config.cscTransform;
  const OcioTransform& view = *config.viewTransform;
  const bool primaryOn = PrimaryOn(adjust);
  if (GpuAllowed(config, backend)) {
    cv::Mat a;
    cv::Mat b;
    cv::Mat c;
    cv::Mat d;
    cv::Mat e;
    bool ok = backend.DisplayOutputFloatChainInput(image, a) && !a.empty() && GpuProgram(backend, a, csc.key, b);
    if (ok && primaryOn) {
      ok = backend.AcesAdjustF32(b, adjust, c) && !c.empty();
    } else {
      c = b;
    }
    ok = ok && backend.DisplayOutputFloatToneLut(c, *config.shadowHold, d) && !d.empty() &&
         GpuProgram(backend, d, view.key, e);
    if (ok) {
      return FinishDisplayChain(e, config, backend, adjust);
    }
  }
  RequireCpuDisplayFallback(config, backend);
  DisplayCpuSteps steps;
  steps.shoulder = kShadowHoldShoulder;
  steps.sceneTransform = CpuStep(csc);
  steps.primary = primaryOn ? adjust : nullptr;
  steps.shadowHold = config.shadowHold.get();
  steps.displayTransforms.push_back(CpuStep(view));
  return FinishCpuSteps(image, config, adjust, steps, road);
}

// --- ACES route -------------------------------------------------------------------

cv::Mat AcesRoute(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend,
                  const AdjustmentToneParams* adjust, bool luts, DisplayRoad road) {
  const bool primaryOn = PrimaryOn(adjust);
  const OcioTransform& csc = *config.cscTransform;
  const OcioTransform& view = *config.viewTransform;
  if (luts) {
    // The GPU attempt works on its own copy so that a fallback starts from
    // the untouched input.
    cv::Mat result;
    if (RunGpuAcesLutChain(image.clone(), config, backend, adjust, result)) {
      return FinishDisplayChain(result, config, backend, adjust);
    }
  } else if (GpuAllowed(config, backend) && primaryOn && backend.HasPositivePipelines()) {
    cv::Mat work = image.clone();
    ApplyAdxHighlightSafety(work, config.cpuOnly, backend);
    if (backend.HasOcioDisplay(csc.key) && backend.HasOcioDisplay(view.key)) {
      cv::Mat a;
      cv::Mat b;
      cv::Mat c;
      if (GpuProgram(backend, work, csc.key, a) && backend.AcesAdjustF32(a, adjust, b) && !b.empty() &&
          GpuProgram(backend, b, view.key, c)) {
        return FinishDisplayChain(c, config, backend, adjust);
      }
    }
  }
  RequireCpuDisplayFallback(config, backend);
  DisplayCpuSteps steps;
  if (config.cpuOnly != 0 || !backend.IsGpu()) {
    steps.shoulder = kAdxHighlightShoulder;  // the CPU highlight safety joins the pass
  } else {
    ApplyAdxHighlightSafety(image, config.cpuOnly, backend);
  }
  steps.sceneTransform = CpuStep(csc);
  steps.primary = primaryOn ? adjust : nullptr;
  if (config.userLutScene != nullptr) {
    steps.displayTransforms.push_back(CpuStep(*config.userLutScene));
  }
  steps.displayTransforms.push_back(config.userLutView != nullptr ? CpuStep(*config.userLutView) : CpuStep(view));
  if (config.userLutLook != nullptr) {
    steps.displayTransforms.push_back(CpuStep(*config.userLutLook));
  }
  return FinishCpuSteps(image, config, adjust, steps, road);
}

// --- Plain route ------------------------------------------------------------------

cv::Mat PlainRoute(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend,
                   const AdjustmentToneParams* adjust, DisplayRoad road) {
  const OcioTransform& display = *config.displayTransform;
  const bool defaultTarget = config.safetyGamut == 0 && config.safetyTransfer == 1;
  if (config.gamutSafety != 0 && !defaultTarget) {
    // A CPU backend has no programs: the GPU attempt would only repeat the
    // highlight pass on a copy.
    if (config.cpuOnly == 0 && backend.IsGpu()) {
      cv::Mat work = image.clone();
      ApplyAdxHighlightSafety(work, config.cpuOnly, backend);
      cv::Mat out;
      if (GpuProgram(backend, work, display.key, out)) {
        return FinishDisplayChain(out, config, backend, adjust);
      }
    }
    RequireCpuDisplayFallback(config, backend);
    return DisplayProcessorCpuSteps(image, config, adjust, road);
  }
  if (config.gamutSafety != 0) {
    if (config.cpuOnly == 1) {
      return ApplyAdxHighlightSafeDisplayCpu(image, display, road);
    }
    if (config.requireGpu == 1 && backend.IsGpu()) {
      ApplyAdxHighlightSafety(image, config.cpuOnly, backend);
      cv::Mat out;
      if (GpuProgram(backend, image, display.key, out, true)) {
        return out;
      }
      throw std::runtime_error(color_reason::kGpuDisplayTransformFailed);
    }
    return ApplyAdxHighlightSafeDisplay(image, display, backend, road);
  }
  if (config.cpuOnly == 0) {
    if (backend.IsGpu()) {
      cv::Mat work = image.clone();
      ApplyAdxHighlightSafety(work, config.cpuOnly, backend);
      cv::Mat out;
      if (GpuProgram(backend, work, display.key, out)) {
        return FinishDisplayChain(out, config, backend, adjust);
      }
    }
    RequireCpuDisplayFallback(config, backend);
  }
  return DisplayProcessorCpuSteps(image, config, adjust, road);
}

}  // namespace

void RequireCpuDisplayFallback(const FrameDisplayConfig& config, ApplyBackend& backend) {
  if (config.requireGpu == 1 && config.cpuOnly == 0 && backend.IsGpu()) {
    throw std::runtime_error(color_reason::kGpuDisplayChainUnavailable);
  }
}

cv::Mat ApplyDisplayProcessorCpu(cv::Mat image, const OcioTransform& transform) {
  ApplyAdxHighlightSafetyCpu(image);
  CpuTransform(transform, image);
  return image;
}

void ApplyConfiguredGamutSafety(const FrameDisplayConfig& config, cv::Mat& image, ApplyBackend& backend) {
  if (config.gamutSafety == 0) {
    return;
  }
  const int gamut = static_cast<int>(config.safetyGamut);
  const int transfer = static_cast<int>(config.safetyTransfer);
  if (config.cpuOnly == 0) {
    ApplyDisplayGamutSafety(image, gamut, transfer, backend);
  } else {
    ApplyDisplayGamutSafetyCpu(image, gamut, transfer);
  }
}

bool CanRunGpuAcesChain(const FrameDisplayConfig& config, ApplyBackend& backend, bool primaryOn) {
  if (config.cscTransform == nullptr || (config.userLutView == nullptr && config.viewTransform == nullptr)) {
    return false;
  }
  if (!backend.HasOcioDisplay(config.cscTransform->key)) return false;
  if (primaryOn && !backend.HasPositivePipelines()) return false;
  if (config.userLutScene != nullptr && !backend.HasOcioDisplay(config.userLutScene->key)) return false;
  if (config.userLutView != nullptr) {
    if (!backend.HasOcioDisplay(config.userLutView->key)) return false;
  } else if (!backend.HasOcioDisplay(config.viewTransform->key)) {
    return false;
  }
  if (config.userLutLook != nullptr && !backend.HasOcioDisplay(config.userLutLook->key)) return false;
  return true;
}

bool RunGpuAcesLutChain(const cv::Mat& input, const FrameDisplayConfig& config, ApplyBackend& backend,
                        const AdjustmentToneParams* adjust, cv::Mat& result) {
  const bool primaryOn = PrimaryOn(adjust);
  if (config.cpuOnly != 0 || !CanRunGpuAcesChain(config, backend, primaryOn)) {
    return false;
  }
  cv::Mat image = input;
  ApplyAdxHighlightSafety(image, config.cpuOnly, backend);
  cv::Mat current;
  if (!GpuProgram(backend, image, config.cscTransform->key, current)) return false;
  cv::Mat next;
  if (primaryOn) {
    if (!backend.AcesAdjustF32(current, adjust, next) || next.empty()) return false;
    current = next;
  }
  if (config.userLutScene != nullptr) {
    if (!GpuProgram(backend, current, config.userLutScene->key, next)) return false;
    current = next;
  }
  const std::string& viewKey = config.userLutView != nullptr ? config.userLutView->key : config.viewTransform->key;
  if (!GpuProgram(backend, current, viewKey, next)) return false;
  current = next;
  if (config.userLutLook != nullptr) {
    if (!GpuProgram(backend, current, config.userLutLook->key, next)) return false;
    current = next;
  }
  result = current;
  return true;
}

cv::Mat FinishDisplayChain(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend,
                           const AdjustmentToneParams* adjust) {
  if (adjust != nullptr && config.displayCurve != 0 && adjust->displayCurveActive == 1) {
    cv::Mat out;
    if (backend.DisplayCurveF32(image, adjust, out) && !out.empty()) {
      image = out;
    } else {
      if (config.requireGpu == 1 && config.cpuOnly == 0 && backend.IsGpu()) {
        throw std::runtime_error(color_reason::kGpuDisplayCurveFailed);
      }
      ApplyDisplayLegacyCurves(image, *adjust);
    }
  }
  ApplyConfiguredGamutSafety(config, image, backend);
  return image;
}

cv::Mat FinishDisplayChainCpu(cv::Mat image, const FrameDisplayConfig& config, const AdjustmentToneParams* adjust) {
  if (adjust != nullptr && config.displayCurve != 0) {
    ApplyDisplayLegacyCurves(image, *adjust);
  }
  if (config.gamutSafety == 1) {
    ApplyDisplayGamutSafetyCpu(image, static_cast<int>(config.safetyGamut), static_cast<int>(config.safetyTransfer));
  }
  return image;
}

cv::Mat ApplyDisplayChain(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend,
                          const AdjustmentToneParams* adjust, DisplayRoad road) {
  if (config.positiveDisplay != 0) {
    return cv::Mat();
  }
  if (config.shadowHold != nullptr) {
    ValidateBalancedShadowRecipe(config);
  }
  if (!image.empty() && image.type() != CV_32FC3) {
    return cv::Mat();
  }
  if (config.shadowHold != nullptr) {
    return BalancedShadowRoute(image, config, backend, adjust, road);
  }
  if (config.cineonMonitor == 1) {
    return CineonMonitorRoute(image, config, backend);
  }
  if (config.displayTransform == nullptr) {
    return cv::Mat();
  }
  const bool luts = AnyUserLut(config);
  if ((luts || PrimaryOn(adjust)) && config.cscTransform != nullptr && config.viewTransform != nullptr) {
    return AcesRoute(image, config, backend, adjust, luts, road);
  }
  return PlainRoute(image, config, backend, adjust, road);
}

std::optional<float> MeasureBalancedShadowStrength(const cv::Mat& image, const OcioTransform& csc,
                                                   const CancelToken& cancel) {
  if (image.empty() || image.type() != CV_32FC3 || cancel.Cancelled()) {
    return std::nullopt;
  }
  cv::Mat work = image.clone();
  ApplyHighlightShoulder(work, kShadowHoldShoulder);
  if (cancel.Cancelled()) {
    return std::nullopt;
  }
  if (!ApplyOcioCpuInPlace(csc.cpuProcessor, work)) {
    return std::nullopt;
  }
  return EstimateBalancedShadowStrength(work, cancel);
}

}  // namespace vell
