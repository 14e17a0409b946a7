// Density anchors: a measured reference density of the film (a sampled patch
// or bare density values) for the film's minimum and maximum density. A
// present but invalid anchor is a normal state (version 0); users check
// IsValidDensityAnchor before relying on one. Plain data, header only.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vell {

struct DensityAnchor {
  // 1 sampled square patch, 3 sampled circular patch (pixels inside the
  // inscribed circle), 2 density values without a region, 0 invalid.
  std::int32_t version = 0;
  std::string sourcePath;
  std::string inputIdentity;
  std::array<double, 3> transmittance{0.0, 0.0, 0.0};  // R, G, B
  std::array<double, 3> rawDensity{0.0, 0.0, 0.0};     // R, G, B
  std::array<double, 4> roi{0.0, 0.0, 0.0, 0.0};       // x, y, width, height as image fractions
  std::int32_t validPixels = 0;

  friend bool operator==(const DensityAnchor&, const DensityAnchor&) = default;
};

struct DensityAnchorPair {
  std::optional<DensityAnchor> dmin;
  std::optional<DensityAnchor> dmax;

  friend bool operator==(const DensityAnchorPair&, const DensityAnchorPair&) = default;
};

inline bool IsValidDensityAnchor(const DensityAnchor& a) {
  const auto allFinite = [](const auto& values) {
    for (double v : values) {
      if (!std::isfinite(v)) return false;
    }
    return true;
  };
  if (a.version == 1 || a.version == 3) {
    if (a.validPixels < 9 || !allFinite(a.roi)) return false;
    const double x = a.roi[0], y = a.roi[1], w = a.roi[2], h = a.roi[3];
    if (!(x >= 0.0 && y >= 0.0 && w > 0.0 && h > 0.0 && w <= 1.0 && h <= 1.0 && x < 1.0 && y < 1.0)) return false;
    if (!(x + w <= 1.000000000001 && y + h <= 1.000000000001)) return false;
    return allFinite(a.transmittance) && allFinite(a.rawDensity);
  }
  if (a.version == 2) {
    for (double v : a.roi) {
      if (v != 0.0) return false;
    }
    for (double v : a.transmittance) {
      if (v != 0.0) return false;
    }
    if (a.validPixels != 0) return false;
    for (double v : a.rawDensity) {
      if (!std::isfinite(v) || !std::isfinite(static_cast<float>(v))) return false;
    }
    return true;
  }
  return false;
}

}  // namespace vell
