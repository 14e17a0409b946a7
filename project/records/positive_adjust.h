// The positive-domain adjustment of a reversal frame: exposure, tone, white
// balance, saturation and four tone curves, with the validity rule that every
// producer and consumer applies. Plain data, header only.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "project/records/frame_adjust.h"

namespace vell {

inline constexpr const char* kPositiveAdjustRevisionUnsupported = "positive_adjust_revision_unsupported";
inline constexpr const char* kPositiveAdjustParameterOutOfRange = "positive_adjust_parameter_out_of_range";
inline constexpr const char* kPositiveAdjustCurvePointCount = "positive_adjust_curve_point_count";
inline constexpr const char* kPositiveAdjustCurveInvalid = "positive_adjust_curve_invalid";

inline constexpr std::int32_t kPositiveAdjustRevision = 3;
inline constexpr std::size_t kPositiveAdjustMaxCurvePoints = 12;

struct PositiveAdjust {
  std::int32_t revision = kPositiveAdjustRevision;
  float exposureEv = 0.0f;  // -16..16
  float shadows = 0.0f;     // -1..1
  float highlights = 0.0f;  // -1..1
  float contrast = 0.0f;    // -1..1
  float temperatureK = 5500.0f;  // 2000..15000
  float tint = 0.0f;        // -150..150
  float saturation = 0.0f;  // -1..1
  // Main, red, green, blue. Empty or 2..12 points with x rising strictly.
  std::array<AdjustCurve, 4> curves;

  friend bool operator==(const PositiveAdjust&, const PositiveAdjust&) = default;
};

// True when the record is valid. `reason`, when given, is cleared first and
// on failure names the first rule broken: the revision, then the scalars in
// declared order, then the curves in order.
inline bool ValidatePositiveAdjust(const PositiveAdjust& a, std::string* reason = nullptr) {
  const auto fail = [reason](const char* code) {
    if (reason) *reason = code;
    return false;
  };
  if (reason) reason->clear();
  if (a.revision != kPositiveAdjustRevision) return fail(kPositiveAdjustRevisionUnsupported);
  const auto within = [](float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; };
  if (!within(a.exposureEv, -16.0f, 16.0f) || !within(a.shadows, -1.0f, 1.0f) || !within(a.highlights, -1.0f, 1.0f) ||
      !within(a.contrast, -1.0f, 1.0f) || !within(a.saturation, -1.0f, 1.0f) ||
      !within(a.temperatureK, 2000.0f, 15000.0f) || !within(a.tint, -150.0f, 150.0f)) {
    return fail(kPositiveAdjustParameterOutOfRange);
  }
  for (const AdjustCurve& curve : a.curves) {
    if (curve.empty()) continue;
    if (curve.size() < 2 || curve.size() > kPositiveAdjustMaxCurvePoints) return fail(kPositiveAdjustCurvePointCount);
    float previousX = -1.0f;
    for (const CurvePoint& p : curve) {
      if (!within(p.x, 0.0f, 1.0f) || !within(p.y, 0.0f, 1.0f) || !(p.x - previousX > 1e-6f)) {
        return fail(kPositiveAdjustCurveInvalid);
      }
      previousX = p.x;
    }
  }
  return true;
}

}  // namespace vell
