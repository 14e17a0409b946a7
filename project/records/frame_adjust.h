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
};

using AdjustCurve = std::vector<CurvePoint>;

struct FrameAdjust {
  float exposure = 0.0f;  // EV; filled in by the caller, not stored with the block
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

  // An identity curve is empty or exactly the two points (0,0) and (1,1).
  static bool IsIdentityCurve(const AdjustCurve& c) {
    return c.empty() ||
           (c.size() == 2 && c[0].x == 0.0f && c[0].y == 0.0f && c[1].x == 1.0f && c[1].y == 1.0f);
  }
  // True when any of the four curves is not an identity curve.
  static bool HasCurveEdits(const FrameAdjust& a) {
    return !IsIdentityCurve(a.curve) || !IsIdentityCurve(a.curveR) || !IsIdentityCurve(a.curveG) ||
           !IsIdentityCurve(a.curveB);
  }
};

}  // namespace vell
