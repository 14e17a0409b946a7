#include "engine/film/roll_model/dual_anchor_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "engine/film/film_reasons.h"
#include "engine/film/fit/partial_selection.h"
#include "engine/film/fit/per_frame_fan_out.h"

namespace vell {
namespace {

constexpr int kBlock = 6;
constexpr int kCancelBlockRowStride = 16;
constexpr std::size_t kMinValidBlocks = 4;
constexpr double kBrightFraction = 0.97;
constexpr double kMinExtent = 0.00001;

// The value at fraction q of a non-empty list (reordering it): a + (b - a)
// (p - k) with p = q (n - 1), k = floor(p), a the k-th smallest value and b
// the next one (or a again at the end).
double MiddleValue(std::span<double> values, double q) {
  const std::size_t n = values.size();
  const double p = q * static_cast<double>(n - 1);
  const auto k = static_cast<std::size_t>(std::floor(p));
  PartialSelect(values, k);
  const double a = values[k];
  const double b = k + 1 < n ? *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(k) + 1, values.end())
                             : a;
  return a + (b - a) * (p - static_cast<double>(k));
}

bool IsPercent(double value) { return std::isfinite(value) && value >= 0.0 && value <= 100.0; }

bool IsFiniteFloatMagnitude(double value) {
  return std::isfinite(value) && std::abs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

}  // namespace

std::optional<BrightAnchor> FindBrightAnchor(const cv::Mat& samples, const std::array<double, 3>& dMin,
                                             const EngineCallHooks& hooks) {
  if (samples.empty() || samples.type() != CV_64FC3 || samples.rows < kBlock) return std::nullopt;
  const int blockRows = samples.rows / kBlock;
  const int blockCols = samples.cols / kBlock;
  std::array<std::vector<double>, 3> values;
  for (std::vector<double>& list : values) list.reserve(kBlock * kBlock);
  std::vector<std::array<double, 3>> medians;
  std::vector<double> heights;
  for (int br = 0; br < blockRows; ++br) {
    for (int bc = 0; bc < blockCols; ++bc) {
      if (br % kCancelBlockRowStride == 0) ThrowIfFitCancelled(hooks);
      for (std::vector<double>& list : values) list.clear();
      bool valid = true;
      for (int y = 0; y < kBlock && valid; ++y) {
        const double* p = samples.ptr<double>(br * kBlock + y) + static_cast<std::ptrdiff_t>(bc) * kBlock * 3;
        for (int x = 0; x < kBlock * 3; x += 3) {
          if (!std::isfinite(p[x]) || !std::isfinite(p[x + 1]) || !std::isfinite(p[x + 2])) {
            valid = false;
            break;
          }
          for (std::size_t c = 0; c < 3; ++c) values[c].push_back(p[x + static_cast<int>(c)]);
        }
      }
      if (!valid) continue;
      std::array<double, 3> m{};
      double height = std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < 3; ++c) {
        m[c] = MiddleValue(values[c], 0.5);
        height = std::min(height, m[c] - dMin[c]);
      }
      medians.push_back(m);
      heights.push_back(height);
    }
  }
  if (heights.size() < kMinValidBlocks) return std::nullopt;

  std::vector<double> sorted = heights;
  // Capped at the largest height so that rounding in the interpolation can
  // never leave the frame without a bright block.
  const double threshold =
      std::min(MiddleValue(sorted, kBrightFraction), *std::max_element(heights.begin(), heights.end()));
  BrightAnchor anchor;
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double>& bright = values[c];
    bright.clear();
    for (std::size_t b = 0; b < heights.size(); ++b) {
      if (heights[b] >= threshold) bright.push_back(medians[b][c]);
    }
    anchor.brightCount = static_cast<std::uint32_t>(bright.size());
    anchor.density[c] = MiddleValue(bright, 0.5);
  }
  return anchor;
}

FilmFitResult BuildDualAnchorModel(const AnchorFitRequest& request, const EngineCallHooks& hooks) {
  ThrowIfFitCancelled(hooks);
  FilmFitResult result;
  result.reason = film_reason::kInsufficientJointDensityExtent;
  result.method = kDualAnchorMethod;
  if (!IsPercent(request.statistics.tailPercentile) || !IsPercent(request.statistics.framePercentile)) {
    result.reason = film_reason::kInvalidDminPercentile;
    return result;
  }

  const std::size_t n = request.frames.size();
  std::vector<std::uint8_t> admitted(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const RollFrameStat& frame = request.frames[i];
    admitted[i] = FrameInSelection(request, i) && !frame.samples.empty() &&
                  frame.samples.type() == CV_64FC3 && std::isfinite(frame.floorShift);
  }

  std::array<double, 3> dMin{};
  {
    const FitStageTimer timer(hooks, kDualAnchorBaseStage, -1);
    dMin = RunPerFrameParallel(request.frames, admitted, request.statistics, hooks, false);
  }

  std::vector<std::optional<BrightAnchor>> anchors(n);
  std::array<std::vector<double>, 3> frameAnchors;
  for (std::size_t i = 0; i < n; ++i) {
    if (!admitted[i]) continue;
    const FitStageTimer timer(hooks, kDualAnchorBrightStage, static_cast<int>(i));
    anchors[i] = FindBrightAnchor(request.frames[i].samples, dMin, hooks);
    if (!anchors[i]) continue;
    for (std::size_t c = 0; c < 3; ++c) frameAnchors[c].push_back(anchors[i]->density[c]);
  }
  if (frameAnchors[0].empty()) return result;

  std::array<double, 3> extent{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double high = MiddleValue(frameAnchors[c], 0.5);
    if (!IsFiniteFloatMagnitude(dMin[c])) return result;
    extent[c] = high - dMin[c];
    if (!IsFiniteFloatMagnitude(extent[c])) return result;
    if (extent[c] <= kMinExtent) {
      if (!request.acceptDegenerateExtent) return result;
      extent[c] = 1.0;
    }
  }
  const double span = std::exp((std::log(extent[0]) + std::log(extent[1]) + std::log(extent[2])) / 3.0);
  const auto j = static_cast<float>(span);

  RollFilmModel model;
  model.globalDMin = dMin;
  model.profiles.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto shift = static_cast<float>(request.frames[i].floorShift);
    model.profiles[i].floorShift = std::isfinite(shift) ? shift : 0.0f;
    if (anchors[i]) model.profiles[i].brightCount = anchors[i]->brightCount;
  }
  DensityResponseCurve& curve = model.curve;
  curve.responseModelVersion = 3;
  curve.dMin = dMin;
  curve.xR = curve.xG = curve.xB = {0.0f, j};
  curve.densityR = {0.0f, static_cast<float>(extent[0])};
  curve.densityG = {0.0f, static_cast<float>(extent[1])};
  curve.densityB = {0.0f, static_cast<float>(extent[2])};
  curve.exposureAxisLow = 0.0f;
  curve.exposureAxisHigh = j;
  curve.trainCount = static_cast<std::uint32_t>(frameAnchors[0].size());
  model.valid = true;

  result.model = std::move(model);
  result.ok = true;
  result.reason.clear();
  return result;
}

}  // namespace vell
