// A frame's adjustment record as the project document keeps it. Plain data,
// header only, so that the colour engine can read it without linking the
// project layer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vell {

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;

  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

using AdjustCurve = std::vector<CurvePoint>;

struct FrameAdjust {
  float exposure = 0.0f;  // EV of the negative exposure slider; stored in `adjust` when non-zero
  float contrast = 0.0f;
  float saturation = 0.0f;
  float toneEqualizerShadows = 0.0f;
  float toneEqualizerHighlights = 0.0f;
  float densityLlfShadows = 0.0f;
  float densityLlfHighlights = 0.0f;
  float densityMaster = 0.0f;
  float densityGain = 0.0f;
  std::array<float, 3> cmy{0.0f, 0.0f, 0.0f};  // R, G, B density offsets
  float wbTempK = 5500.0f;
  float wbTint = 0.0f;
  AdjustCurve curve;
  AdjustCurve curveR;
  AdjustCurve curveG;
  AdjustCurve curveB;
  std::uint8_t curveDomain = 0;  // 0 "density_v1", 1 "display_legacy"

  friend bool operator==(const FrameAdjust&, const FrameAdjust&) = default;

  // An identity curve is empty or exactly the two points (0,0) and (1,1).
  static bool IsIdentityCurve(const AdjustCurve& c) {
    return c.empty() ||
           (c.size() == 2 && c[0].x == 0.0f && c[0].y == 0.0f && c[1].x == 1.0f && c[1].y == 1.0f);
  }
  // Neutral when every value that shapes the conversion is at its default:
  // exact single-precision comparisons, so -0 counts as 0 and NaN as an edit.
  // The tone equalizer values and the curves take no part.
  static bool IsNeutral(const FrameAdjust& a) {
    return a.exposure == 0.0f && a.contrast == 0.0f && a.saturation == 0.0f && a.densityLlfShadows == 0.0f &&
           a.densityLlfHighlights == 0.0f && a.densityMaster == 0.0f && a.densityGain == 0.0f && a.cmy[0] == 0.0f &&
           a.cmy[1] == 0.0f && a.cmy[2] == 0.0f && a.wbTempK == 5500.0f && a.wbTint == 0.0f;
  }
  // True when any of the four curves is not an identity curve.
  static bool HasCurveEdits(const FrameAdjust& a) {
    return !IsIdentityCurve(a.curve) || !IsIdentityCurve(a.curveR) || !IsIdentityCurve(a.curveG) ||
           !IsIdentityCurve(a.curveB);
  }
};

}  // namespace vell
