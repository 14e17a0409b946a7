// One film model for the film apply tests of both backends: a colour roll
// curve with its frame profile and exposure, a density adjustment, and a
// per-frame model in its gray-axis and paired-density forms.
#pragma once

#include <cmath>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/roll_film_model.h"

namespace vell::testing {

inline DensityResponseCurve RollCurve() {
  DensityResponseCurve curve;
  curve.responseModelVersion = 5;
  curve.dMin = {0.26, 0.49, 0.74};
  for (int i = 0; i < 10; ++i) {
    const float d = 0.3f * static_cast<float>(i);
    curve.densityR.push_back(d);
    curve.densityG.push_back(1.05f * d);
    curve.densityB.push_back(1.1f * d);
    const float e = std::sqrt(d + 0.01f);
    curve.xR.push_back(e);
    curve.xG.push_back(e * 0.98f);
    curve.xB.push_back(e * 1.02f);
  }
  curve.exposureAxisHigh = 1.7f;
  curve.transmittanceOffset = 0.0004f;
  curve.transmittanceFloorSeed = ComputeTransmittanceFloorSeed(curve.dMin, 0.0);
  return curve;
}

inline RollFrameProfile Profile() {
  RollFrameProfile profile;
  profile.kRegGref = {1.03f, 1.0f, 0.96f};
  profile.floorShift = 0.02f;
  return profile;
}

inline AeResult Exposure() {
  AeResult ae;
  ae.aePMin = 95.0;
  ae.aeGain = 1.15;
  return ae;
}

// Density offsets, gain and a bending density curve.
inline AdjustmentToneParams Adjustment() {
  AdjustmentToneParams a;
  a.identity = 0;
  a.densityOffset = {0.02f, 0.0f, -0.03f};
  a.densityGainFactor = 1.1f;
  a.densityCurveActive = 1;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      a.curveTables[t][i] = t == 0 ? std::pow(x, 0.8f) : x + (t == 2 ? 0.02f * x * (1.0f - x) : 0.0f);
    }
  }
  return a;
}

// A frame of its own with a gray axis in log transmittance (a bend on red, a live weight).
inline PerFrameApplyParams GrayAxisFrame() {
  PerFrameApplyParams p;
  p.dMin = {0.26f, 0.49f, 0.74f};
  p.neutralDensityOff = {0.01f, 0.0f, -0.01f};
  p.kBase = {1.1f, 1.0f, 0.92f};
  p.anchor = 1.3f;
  p.floorShift = 0.015f;
  p.aePMin = 95.0f;
  p.aeGain = 1.2f;
  p.transmittanceOffset = 0.0003f;
  p.transmittanceFloor = ComputeTransmittanceFloor(ComputeTransmittanceFloorSeed({0.26, 0.49, 0.74}, 0.015),
                                                   {0.26, 0.49, 0.74}, 0.015);
  p.xs = {0.1f, 0.5f, 1.0f, 1.6f};
  p.kr = {1.12f, 1.1f, 1.08f, 1.05f};
  p.kb = {0.9f, 0.92f, 0.93f, 0.95f};
  p.slopeLoR = 0.05f;
  p.slopeHiR = -0.04f;
  p.slopeLoB = -0.02f;
  p.slopeHiB = 0.03f;
  p.grayAxisV1 = {-2.6f, -2.9f, -3.1f, 2.2f, 2.4f, 2.5f, 0.95f, 1.0f, 1.05f,
                  0.02f, 0.0f,  -0.03f, 0.04f, 0.0f, 0.0f, 2.1f, 1.4f, 0.6f};
  return p;
}

// The same frame in its paired-density form.
inline PerFrameApplyParams PairedFrame() {
  PerFrameApplyParams p = GrayAxisFrame();
  p.pairedDensityAdxV3 = {0.3f, 0.5f, 0.7f, 1.8f, 1.9f, 2.0f, 1.0f, 1.0f, 0.98f, 0.01f, 0.0f, -0.01f, 0.05f, 0.0f,
                          -0.04f, 0.05f, 0.45f, 1.02f, -0.01f, 5.0f, -3.0f, 2.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  return p;
}

}  // namespace vell::testing
