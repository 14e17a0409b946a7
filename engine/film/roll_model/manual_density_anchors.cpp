#include "engine/film/roll_model/manual_density_anchors.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "engine/film/film_reasons.h"
#include "engine/film/fit/per_frame_fan_out.h"

namespace vell {
namespace {

constexpr double kMinSpan = 0.00001;

using Triple = std::array<double, 3>;

bool IsFiniteFloat(double value) { return std::isfinite(value) && std::isfinite(static_cast<float>(value)); }

bool AllFiniteFloats(const Triple& values) {
  return std::all_of(values.begin(), values.end(), IsFiniteFloat);
}

bool IsPercent(double value) { return std::isfinite(value) && value >= 0.0 && value <= 100.0; }

bool HasPick(const ManualAnchorRequest& pair) { return pair.hasLow || pair.hasHigh; }

struct AutomaticAnchors {
  Triple low{};
  Triple high{};
};

// The automatic model's anchors: its curve's dMin and dMin plus each
// channel's last density knot. None for a curve of another shape.
std::optional<AutomaticAnchors> AnchorsOf(const DensityResponseCurve& curve) {
  const std::vector<float>* densities[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
  for (const std::vector<float>* d : densities) {
    const bool fitted = curve.responseModelVersion == 5 && d->size() >= 2;
    const bool twoPoint = curve.responseModelVersion == 3 && d->size() == 2;
    if (!fitted && !twoPoint) return std::nullopt;
  }
  AutomaticAnchors anchors;
  anchors.low = curve.dMin;
  for (std::size_t c = 0; c < 3; ++c) anchors.high[c] = curve.dMin[c] + static_cast<double>(densities[c]->back());
  if (!AllFiniteFloats(anchors.low) || !AllFiniteFloats(anchors.high)) return std::nullopt;
  return anchors;
}

// The roll's base density from the admitted frames, when the percentiles
// are valid, a frame is admitted and the result is made of finite floats.
std::optional<Triple> BaseDensity(const AnchorFitRequest& request) {
  if (!IsPercent(request.statistics.tailPercentile) || !IsPercent(request.statistics.framePercentile)) {
    return std::nullopt;
  }
  const std::size_t n = request.frames.size();
  std::vector<std::uint8_t> admitted(n, 0);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const RollFrameStat& frame = request.frames[i];
    admitted[i] = FrameInSelection(request, i) && !frame.samples.empty() && frame.samples.type() == CV_64FC3 &&
                  cv::checkRange(frame.samples) && std::isfinite(frame.floorShift);
    any = any || admitted[i] != 0;
  }
  if (!any) return std::nullopt;
  const Triple base = RunPerFrameParallel(request.frames, admitted, request.statistics, EngineCallHooks{}, false);
  if (!AllFiniteFloats(base)) return std::nullopt;
  return base;
}

FilmFitResult Failure(const char* reason) {
  FilmFitResult result;
  result.method = kManualDensityAnchorsMethod;
  result.reason = reason;
  return result;
}

}  // namespace

std::optional<DensityResponseCurve> BuildTwoAnchorCurve(const Triple& low, const Triple& high,
                                                        std::uint32_t trainCount, float transmittanceOffset) {
  if (!AllFiniteFloats(low) || !AllFiniteFloats(high)) return std::nullopt;
  Triple span{};
  for (std::size_t c = 0; c < 3; ++c) {
    span[c] = high[c] - low[c];
    if (!IsFiniteFloat(span[c]) || !(span[c] > kMinSpan)) return std::nullopt;
  }
  const auto j = static_cast<float>(std::exp((std::log(span[0]) + std::log(span[1]) + std::log(span[2])) / 3.0));
  if (!std::isfinite(j) || !(j > 0.0f)) return std::nullopt;

  DensityResponseCurve curve;
  curve.responseModelVersion = 3;
  curve.dMin = low;
  curve.densityR = {0.0f, static_cast<float>(span[0])};
  curve.densityG = {0.0f, static_cast<float>(span[1])};
  curve.densityB = {0.0f, static_cast<float>(span[2])};
  curve.xR = curve.xG = curve.xB = {0.0f, j};
  curve.exposureAxisLow = 0.0f;
  curve.exposureAxisHigh = j;
  curve.trainCount = trainCount;
  curve.transmittanceOffset = transmittanceOffset;
  return curve;
}

FilmFitResult SolveManualDensityAnchors(const AnchorFitRequest& request, const RollFilmModel& automatic,
                                        const ManualAnchorRequest& roll,
                                        const std::vector<ManualAnchorRequest>& frames, float transmittanceOffset) {
  const bool framePicks = std::any_of(frames.begin(), frames.end(), HasPick);
  if (!HasPick(roll) && !framePicks) {
    FilmFitResult result;
    result.method = kManualDensityAnchorsMethod;
    result.model = automatic;
    result.ok = automatic.valid;
    if (!automatic.valid) result.reason = film_reason::kAutomaticModelUnavailable;
    return result;
  }

  const std::size_t n = request.frames.size();
  if (n == 0 || (!frames.empty() && frames.size() != n) || !std::isfinite(transmittanceOffset) ||
      transmittanceOffset < 0.0f) {
    return Failure(film_reason::kInvalidManualAnchorRequest);
  }

  std::optional<AutomaticAnchors> automaticAnchors;
  if (automatic.valid) {
    automaticAnchors = AnchorsOf(automatic.curve);
    if (!automaticAnchors) return Failure(film_reason::kInvalidAutomaticAnchorModel);
  }

  std::optional<Triple> rollLow;
  if (roll.hasLow) {
    rollLow = roll.low;
  } else if (automaticAnchors) {
    rollLow = automaticAnchors->low;
  } else {
    rollLow = BaseDensity(request);
  }
  std::optional<Triple> rollHigh;
  if (roll.hasHigh) {
    rollHigh = roll.high;
  } else if (automaticAnchors) {
    rollHigh = automaticAnchors->high;
  }
  if (!rollLow || !rollHigh) return Failure(film_reason::kAutomaticAnchorUnavailable);

  const std::uint32_t trainCount = automatic.valid ? automatic.curve.trainCount : 0;
  std::optional<DensityResponseCurve> rollCurve = BuildTwoAnchorCurve(*rollLow, *rollHigh, trainCount,
                                                                      transmittanceOffset);
  if (!rollCurve) return Failure(film_reason::kInvalidRollAnchorSpan);

  RollFilmModel model = automatic;
  if (!automatic.valid || HasPick(roll)) {
    model.curve = std::move(*rollCurve);
    model.globalDMin = *rollLow;
  } else {
    model.curve.transmittanceOffset = transmittanceOffset;
  }
  model.profiles.resize(n);
  model.frameCurvesV1.assign(n, std::nullopt);
  const bool fittedAutomatic = automatic.valid && automatic.curve.responseModelVersion == 5;
  for (std::size_t i = 0; i < n; ++i) {
    const auto shift = static_cast<float>(request.frames[i].floorShift);
    if (!std::isfinite(shift)) return Failure(film_reason::kInvalidFrameFloorShift);
    RollFrameProfile& profile = model.profiles[i];
    profile.floorShift = fittedAutomatic ? 0.0f : shift;
    profile.kRegGref = {1.0f, 1.0f, 1.0f};
    if (frames.empty() || !HasPick(frames[i])) continue;
    const Triple low = frames[i].hasLow ? frames[i].low : *rollLow;
    const Triple high = frames[i].hasHigh ? frames[i].high : *rollHigh;
    model.frameCurvesV1[i] = BuildTwoAnchorCurve(low, high, model.curve.trainCount, transmittanceOffset);
    if (!model.frameCurvesV1[i]) return Failure(film_reason::kInvalidFrameAnchorSpan);
  }

  FilmFitResult result;
  result.method = kManualDensityAnchorsMethod;
  model.valid = true;
  result.model = std::move(model);
  result.ok = true;
  return result;
}

}  // namespace vell
