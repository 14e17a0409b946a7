#include "engine/film/per_frame/per_frame_gray_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/film/density/transmittance_density.h"
#include "engine/film/fit/partial_selection.h"
#include "engine/film/per_frame/density_range.h"
#include "engine/film/per_frame/neutral_axis_bins.h"
#include "engine/film/per_frame/paired_density_adx.h"

namespace vell {
namespace {

constexpr const char* kGrayAxisStage = "per_frame_gray_axis";

constexpr int kSamplesAlongLongSide = 512;
constexpr int kCancelStride = 16;
constexpr float kLeastTransmittance = 1e-6f;
constexpr std::size_t kLeastSamples = 1024;
constexpr std::size_t kLeastHalfSamples = 128;
constexpr float kSmallestSpan = 0.05f;
// Squares of the colour-balance checkerboard, in grid cells, and its four
// placements.
constexpr int kCheckerCell = 32;
constexpr int kCheckerShifts[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
constexpr float kLeastBinSeparation = 0.08f;
constexpr double kLeastWeight = 0.001;

enum GrayAxisIndex : std::size_t {
  kLogOrigin = 0,
  kLogSpan = 3,
  kAxisSlope = 6,
  kAxisOffset = 9,
  kDensityCeiling = 15,
  kDensityPerLogRatio = 16,
  kAxisWeight = 17,
};

// The larger of the red-to-green and blue-to-green log span ratios of two
// ranges; 1 when any span is too small to compare.
double RangeImbalance(const DensityRange& a, const DensityRange& b) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (!(a.span[c] > kSmallestSpan) || !(b.span[c] > kSmallestSpan)) return 1.0;
  }
  const auto ratio = [&](std::size_t c) {
    return std::abs(std::log(static_cast<double>(a.span[c]) * b.span[1] / (static_cast<double>(a.span[1]) * b.span[c])));
  };
  return std::max(ratio(0), ratio(2));
}

float LogSmoothFloor(float t) {
  return static_cast<float>(std::log10((t + std::sqrt(static_cast<double>(t) * t + 4e-6)) / 2.0));
}

}  // namespace

bool GrayBinsSeparated(const GrayBin& lo, const GrayBin& hi) {
  return lo.weight != 0.0f && hi.weight != 0.0f && !(hi.centroid[1] - lo.centroid[1] < kLeastBinSeparation);
}

GrayAxisParams FitPerFrameGrayAxis(const cv::Mat& image, const PerFrameApplyParams& params,
                                   const EngineCallHooks& hooks) {
  const FitStageTimer timer(hooks, kGrayAxisStage, -1);
  const GrayAxisParams none{};
  if (image.empty() || image.type() != CV_32FC3 || !(params.aeGain > 0.0f) || !(params.adx10Scale > 0.0f)) {
    return none;
  }
  const int step = (std::max(image.rows, image.cols) + kSamplesAlongLongSide - 1) / kSamplesAlongLongSide;
  const cv::Mat mask = BuildAnalysisSampleMask(image, step, hooks);

  std::vector<RgbSample> logT;
  std::vector<RgbSample> logSmooth;
  std::array<std::array<std::vector<RgbSample>, 2>, 4> halves;
  std::size_t visited = 0;
  for (int y = 0; y < image.rows; y += step) {
    const int i = y / step;
    if (i % kCancelStride == 0) ThrowIfFitCancelled(hooks);
    const cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    const std::uint8_t* admitted = mask.ptr<std::uint8_t>(i);
    for (int x = 0; x < image.cols; x += step) {
      ++visited;
      const int j = x / step;
      const cv::Vec3f& t = row[x];
      if (admitted[j] == 0 || !std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2])) continue;
      if (!(std::min({t[0], t[1], t[2]}) > kLeastTransmittance)) continue;
      const RgbSample lt{std::log10(t[0]), std::log10(t[1]), std::log10(t[2])};
      logT.push_back(lt);
      logSmooth.push_back({LogSmoothFloor(t[0]), LogSmoothFloor(t[1]), LogSmoothFloor(t[2])});
      for (std::size_t k = 0; k < 4; ++k) {
        const int parity = ((j + kCheckerShifts[k][0]) / kCheckerCell + (i + kCheckerShifts[k][1]) / kCheckerCell) % 2;
        halves[k][static_cast<std::size_t>(parity)].push_back(lt);
      }
    }
  }
  if (logT.size() < kLeastSamples || 2 * logT.size() < visited) return none;

  const DensityRange range = ChannelRange(logT);
  if (std::min({range.span[0], range.span[1], range.span[2]}) <= kSmallestSpan) return none;
  ThrowIfFitCancelled(hooks);
  // How much the smooth floor changes the balance of the channel ranges.
  const double floorSensitivity = RangeImbalance(range, ChannelRange(logSmooth));

  std::array<double, 4> checker{};
  for (std::size_t k = 0; k < 4; ++k) {
    ThrowIfFitCancelled(hooks);
    if (halves[k][0].size() < kLeastHalfSamples || halves[k][1].size() < kLeastHalfSamples) return none;
    checker[k] = RangeImbalance(ChannelRange(halves[k][0]), ChannelRange(halves[k][1]));
  }

  const float noCap = std::numeric_limits<float>::infinity();
  const GrayBin lo = GrayBinCentroid(logT, range, {}, 0.4f, 0.6f, noCap);
  const GrayBin hi = GrayBinCentroid(logT, range, {}, 0.72f, 0.92f, noCap);
  if (!GrayBinsSeparated(lo, hi)) return none;

  const double w = std::sqrt(static_cast<double>(lo.weight) * hi.weight);
  const double s = std::pow(floorSensitivity / 0.2, 4.0);
  const double cc = (checker[0] * checker[0] + checker[1] * checker[1] + checker[2] * checker[2] +
                     checker[3] * checker[3]) /
                    4.0 / 0.0144;
  const double r = (1.0 - static_cast<double>(logT.size()) / static_cast<double>(visited)) / 0.04;
  const double weight = (w * w / (w * w + (1.0 - w) * (1.0 - w))) / (1.0 + s + cc * cc + r * r);
  if (weight < kLeastWeight) return none;

  ThrowIfFitCancelled(hooks);
  const float offset = params.transmittanceOffset;
  const bool floored = params.transmittanceFloor[0] > 0.0f;
  const float greenFloor = params.transmittanceFloor[1];
  const double densityShift =
      static_cast<double>(params.floorShift) + params.neutralDensityOff[1] - static_cast<double>(params.dMin[1]);
  const double anchor = static_cast<double>(params.anchor) + 1e-12;
  std::vector<float> v;
  std::vector<float> u;
  for (int y = 0; y < image.rows; y += step) {
    if ((y / step) % kCancelStride == 0) ThrowIfFitCancelled(hooks);
    const cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    for (int x = 0; x < image.cols; x += step) {
      const float green = row[x][1];
      if (!std::isfinite(green)) continue;
      float tg = offset > 0.0f ? green + offset : green;
      if (floored && tg < greenFloor) tg = greenFloor;
      const double d = densityShift + DensityFromTransmittance(tg);
      if (std::isfinite(d)) v.push_back(static_cast<float>(d / anchor));
      u.push_back(1.0f - (std::log10(std::max(green, kLeastTransmittance)) - range.origin[1]) / range.span[1]);
    }
  }
  if (v.empty()) return none;

  GrayAxisParams axis{};
  for (std::size_t c = 0; c < 3; ++c) {
    axis[kLogOrigin + c] = range.origin[c];
    axis[kLogSpan + c] = range.span[c];
  }
  axis[kAxisWeight] = static_cast<float>(weight);
  const float d995 = LinearQuantile(v, 0.995);
  const float d05 = LinearQuantile(v, 0.05);
  const float u995 = LinearQuantile(u, 0.995);
  const float u05 = LinearQuantile(u, 0.05);
  axis[kDensityCeiling] = std::clamp(d995, 0.3f, 3.0f);
  axis[kDensityPerLogRatio] = std::max(d995 - d05, 0.1f) / std::max(u995 - u05, 0.15f);

  const float deltaGreen = hi.centroid[1] - lo.centroid[1];
  for (const std::size_t c : {std::size_t{0}, std::size_t{2}}) {
    const float midLo = (lo.centroid[c] + lo.centroid[1]) / 2.0f;
    const float midHi = (hi.centroid[c] + hi.centroid[1]) / 2.0f;
    const float slope = std::clamp(deltaGreen / std::max(midHi - midLo, kLeastBinSeparation), 0.65f, 1.55f);
    axis[kAxisSlope + c] = slope;
    axis[kAxisOffset + c] = midLo - lo.centroid[1] / slope;
  }
  const float greenSlope = std::clamp(deltaGreen / std::max(deltaGreen, kLeastBinSeparation), 0.65f, 1.55f);
  axis[kAxisSlope + 1] = greenSlope;
  axis[kAxisOffset + 1] = lo.centroid[1] - lo.centroid[1] / greenSlope;
  return axis;
}

}  // namespace vell
