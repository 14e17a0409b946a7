#include "engine/film/roll_model/density_patch_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/film/density/transmittance_density.h"
#include "engine/film/fit/partial_selection.h"

namespace vell {
namespace {

constexpr int kMinSide = 3;
constexpr std::size_t kMinSamples = 9;

bool InUnitInterval(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

}  // namespace

std::optional<DensityAnchor> SampleDensityPatch(const cv::Mat& image, bool circular, double nx, double ny,
                                                double roiFraction, double epsilon) {
  if (image.empty() || image.dims != 2 || image.type() != CV_32FC3) return std::nullopt;
  if (!InUnitInterval(nx) || !InUnitInterval(ny)) return std::nullopt;
  if (!std::isfinite(roiFraction) || !(roiFraction > 0.0) || roiFraction > 1.0) return std::nullopt;
  if (!std::isfinite(epsilon) || !(epsilon > 0.0)) return std::nullopt;

  const long height = image.rows;
  const long width = image.cols;
  const long shorter = std::min(height, width);
  const long side = std::clamp(std::lround(roiFraction * static_cast<double>(shorter)), 1L, shorter);
  if (side < kMinSide) return std::nullopt;
  const double half = static_cast<double>(side) / 2.0;
  const long y0 = std::clamp(std::lround(ny * static_cast<double>(height) - half), 0L, height - side);
  const long x0 = std::clamp(std::lround(nx * static_cast<double>(width) - half), 0L, width - side);

  std::vector<double> channels[3];
  for (std::vector<double>& list : channels) list.reserve(static_cast<std::size_t>(side * side));
  std::size_t shape = 0;
  const double radiusSquared = half * half;
  for (long i = y0; i < y0 + side; ++i) {
    const auto* row = image.ptr<cv::Vec3f>(static_cast<int>(i));
    const double dy = static_cast<double>(i - y0) + 0.5 - half;
    for (long j = x0; j < x0 + side; ++j) {
      if (circular) {
        const double dx = static_cast<double>(j - x0) + 0.5 - half;
        if (dy * dy + dx * dx > radiusSquared) continue;
      }
      ++shape;
      const cv::Vec3f& p = row[j];
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
      for (int c = 0; c < 3; ++c) channels[c].push_back(p[c]);
    }
  }
  const std::size_t kept = channels[0].size();
  if (kept < kMinSamples || kept < shape - shape / 5 ||
      kept > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }

  DensityAnchor anchor;
  anchor.version = circular ? 3 : 1;
  for (std::size_t c = 0; c < 3; ++c) {
    PartialSelect(channels[c], kept / 2);
    anchor.transmittance[c] = channels[c][kept / 2];
    anchor.rawDensity[c] = DensityFromTransmittance(anchor.transmittance[c]);
  }
  const auto w = static_cast<double>(width);
  const auto h = static_cast<double>(height);
  anchor.roi = {static_cast<double>(x0) / w, static_cast<double>(y0) / h, static_cast<double>(side) / w,
                static_cast<double>(side) / h};
  anchor.validPixels = static_cast<std::int32_t>(kept);
  if (!IsValidDensityAnchor(anchor)) return std::nullopt;
  return anchor;
}

}  // namespace vell
