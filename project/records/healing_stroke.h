// A healing brush stroke of a frame: points in the pixel coordinates of the
// frame's image and a brush radius in the same pixels. Plain data, header
// only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "project/records/frame_adjust.h"

namespace vell {

inline constexpr std::size_t kHealingStrokeMaxPoints = 256;
inline constexpr std::size_t kFrameMaxHealingStrokes = 512;

struct HealingStroke {
  std::vector<CurvePoint> points;  // x, y in image pixels
  float radius = 0.0f;

  friend bool operator==(const HealingStroke&, const HealingStroke&) = default;
};

// 1..256 points, a radius of 1..128, coordinates finite in [0, 2^24) and a
// bounding box of at most 384 x 384 pixels.
inline bool IsValidHealingStroke(const HealingStroke& s) {
  if (s.points.empty() || s.points.size() > kHealingStrokeMaxPoints) return false;
  if (!std::isfinite(s.radius) || s.radius < 1.0f || s.radius > 128.0f) return false;
  constexpr float kCoordinateLimit = 16777216.0f;
  float minX = s.points.front().x, maxX = minX, minY = s.points.front().y, maxY = minY;
  for (const CurvePoint& p : s.points) {
    for (float v : {p.x, p.y}) {
      if (!std::isfinite(v) || v < 0.0f || v >= kCoordinateLimit) return false;
    }
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return maxX - minX <= 384.0f && maxY - minY <= 384.0f;
}

}  // namespace vell
