// Filling the parameter blocks: values worked by hand from the records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/color/aces_color.h"
#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/interface/apply_backend.h"
#include "engine/compute/opencl/gpu_parameter_fill.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"

namespace vell {
namespace {

PairedDensityAdxParams PlausiblePairedBlock() {
  PairedDensityAdxParams p{};
  for (int i = 0; i < 27; ++i) p[i] = 0.01f * static_cast<float>(i + 1);
  for (int c = 0; c < 3; ++c) {
    p[3 + c] = 0.5f;   // spans
    p[6 + c] = 1.0f;   // slopes
    p[12 + c] = 0.1f;  // bends
  }
  p[15] = 0.2f;  // base level
  p[16] = 0.5f;  // gray level
  p[17] = 1.0f;  // green remap scale
  return p;
}

TEST(FillRoiParams, ADisabledOrEmptyRegionIsTheIdentity) {
  for (const int outWidth : {0, 10}) {
    RenderRegion region;
    region.enabled = outWidth == 0 ? 1 : 0;
    region.outWidth = outWidth;
    region.outHeight = 5;
    region.ox = 3.0f;
    const RoiParamsGPU p = FillRoiParams(&region);
    EXPECT_EQ(p.enabled, 0);
    EXPECT_EQ(p.ox, 0.0f);
    EXPECT_EQ(p.sx, 1.0f);
    EXPECT_EQ(p.m00, 1.0f);
    EXPECT_EQ(p.m11, 1.0f);
    EXPECT_EQ(p.m02, 0.0f);
    EXPECT_EQ(p.out_w, 0u);
  }
  EXPECT_EQ(FillRoiParams(nullptr).enabled, 0);
}

TEST(FillRoiParams, WithoutAMatrixTheMapIsScaleAndOrigin) {
  RenderRegion region;
  region.enabled = 1;
  region.ox = 10.0f;
  region.oy = 20.0f;
  region.sx = 2.0f;
  region.sy = 3.0f;
  region.outWidth = 640;
  region.outHeight = 480;
  region.m00 = 9.0f;  // ignored without hasMatrix
  region.tileOriginX = 1;
  region.tileOriginY = 2;
  region.tileSourceOriginX = 3;
  region.tileSourceOriginY = 4;
  region.sourceWidth = 6000;
  region.sourceHeight = 4000;
  region.tileHflip = 1;
  region.tileRotation = 3;
  RoiParamsGPU p = FillRoiParams(&region);
  EXPECT_EQ(p.enabled, 1);
  EXPECT_EQ(p.out_w, 640u);
  EXPECT_EQ(p.out_h, 480u);
  EXPECT_EQ(p.m00, 2.0f);
  EXPECT_EQ(p.m01, 0.0f);
  EXPECT_EQ(p.m02, 10.0f);
  EXPECT_EQ(p.m10, 0.0f);
  EXPECT_EQ(p.m11, 3.0f);
  EXPECT_EQ(p.m12, 20.0f);
  EXPECT_EQ(p.tile_origin[0], 1.0f);
  EXPECT_EQ(p.tile_origin[3], 4.0f);
  EXPECT_EQ(p.tile_source[0], 6000.0f);
  EXPECT_EQ(p.tile_source[1], 4000.0f);
  EXPECT_EQ(p.tile_source[2], 0.0f);
  EXPECT_EQ(p.tile_source[3], 1.0f);
  EXPECT_EQ(p.tile_rotation[0], 3.0f);
  region.hasMatrix = 1;
  p = FillRoiParams(&region);
  EXPECT_EQ(p.m00, 9.0f);
  EXPECT_EQ(p.m11, 1.0f);
}

TEST(FillPerFrameParams, FilmModelAdjustmentAndDensityCurve) {
  PerFrameApplyParams params;
  params.dMin = {0.3f, 0.5f, 0.7f};
  params.neutralDensityOff = {0.1f, 0.2f, 0.3f};
  params.kBase = {1.1f, 1.0f, 0.9f};
  params.transmittanceFloor = {0.01f, 0.02f, 0.03f};
  params.xs = {0.2f, 0.8f, 1.9f};
  params.kr = {1.0f, 1.0f, 1.0f};
  params.kb = {1.0f, 1.0f, 1.0f};
  params.slopeHiB = 0.4f;
  for (int i = 0; i < 18; ++i) params.grayAxisV1[i] = static_cast<float>(i + 1);
  AdjustmentToneParams adjust;
  adjust.identity = 0;
  adjust.densityOffset = {0.05f, -0.05f, 0.1f};
  adjust.densityGainFactor = 1.2f;
  adjust.densityCurveActive = 1;
  adjust.curveTables[2][7] = 0.75f;

  bool paired = true;
  PerFrameParamsGPU p = FillPerFrameParams(params, &adjust, true, &paired);
  EXPECT_FALSE(paired);
  EXPECT_FLOAT_EQ(p.dmin0, 0.2f);
  EXPECT_FLOAT_EQ(p.dmin2, 0.4f);
  EXPECT_EQ(p.kb0, 1.1f);
  EXPECT_EQ(p.t_floor2, 0.03f);
  EXPECT_EQ(p.scale, 590.0f);
  EXPECT_EQ(p.offset, 95.0f);
  EXPECT_EQ(p.density_gain, 1.2f);
  EXPECT_EQ(p.density_off1, -0.05f);
  EXPECT_EQ(p.bins, 3);
  EXPECT_EQ(p.shi_b, 0.4f);
  EXPECT_EQ(p.density_curve_enabled, 1);
  EXPECT_EQ(p.density_curve_lo, 0.2f);
  EXPECT_EQ(p.density_curve_hi, 1.9f);
  EXPECT_EQ(p.density_curve_lut[2 * 256 + 7], 0.75f);
  EXPECT_EQ(p.gray_axis[0], 1.0f);
  EXPECT_EQ(p.gray_axis[17], 18.0f);
  EXPECT_EQ(p.gray_axis[18], 0.0f);
  EXPECT_EQ(p._pad_density, 0.0f);
  EXPECT_EQ(p.neutral_inverse_enabled, 0);

  // Without the density curve (DPX) or without an adjustment.
  p = FillPerFrameParams(params, &adjust, false);
  EXPECT_EQ(p.density_curve_enabled, 0);
  EXPECT_EQ(p.density_curve_hi, 0.0f);
  EXPECT_EQ(p.density_curve_lut[2 * 256 + 7], 0.0f);
  p = FillPerFrameParams(params, nullptr, true);
  EXPECT_EQ(p.density_gain, 1.0f);
  EXPECT_EQ(p.density_off0, 0.0f);
  EXPECT_EQ(p.density_curve_enabled, 0);
  // An identity adjustment moves nothing; a curve byte other than 1 is off.
  adjust.identity = 1;
  EXPECT_EQ(FillPerFrameParams(params, &adjust, true).density_gain, 1.0f);
  adjust.densityCurveActive = 2;
  EXPECT_EQ(FillPerFrameParams(params, &adjust, true).density_curve_enabled, 0);
  // Fewer than two axis entries: the curve maps 0..1.
  params.xs = {0.5f};
  p = FillPerFrameParams(params, nullptr, true);
  EXPECT_EQ(p.density_curve_lo, 0.0f);
  EXPECT_EQ(p.density_curve_hi, 1.0f);
  params.xs = {0.5f, 0.5f};
  EXPECT_FLOAT_EQ(FillPerFrameParams(params, nullptr, true).density_curve_hi, 0.5f + 1e-6f);
}

// The block is read as the CPU apply reads it: paired whenever its green
// span is positive, even when another value is not finite.
TEST(FillPerFrameParams, APairedBlockTakesTheGrayAxisWithItsModeMarkerWheneverItsGreenSpanIsPositive) {
  PerFrameApplyParams params;
  params.pairedDensityAdxV3 = PlausiblePairedBlock();
  for (int i = 0; i < 18; ++i) params.grayAxisV1[i] = 100.0f + static_cast<float>(i);
  bool paired = false;
  PerFrameParamsGPU p = FillPerFrameParams(params, nullptr, false, &paired);
  EXPECT_TRUE(paired);
  EXPECT_EQ(p.gray_axis[0], params.pairedDensityAdxV3[0]);
  EXPECT_EQ(p.gray_axis[16], 0.5f);
  EXPECT_EQ(p.gray_axis[17], -1.0f);
  EXPECT_EQ(p.gray_axis[18], params.pairedDensityAdxV3[17]);
  EXPECT_EQ(p.gray_axis[23], params.pairedDensityAdxV3[22]);

  params.pairedDensityAdxV3[20] = std::numeric_limits<float>::quiet_NaN();
  p = FillPerFrameParams(params, nullptr, false, &paired);
  EXPECT_TRUE(paired);
  EXPECT_TRUE(std::isnan(p.gray_axis[21]));

  params.pairedDensityAdxV3[4] = 0.0f;
  p = FillPerFrameParams(params, nullptr, false, &paired);
  EXPECT_FALSE(paired);
  EXPECT_EQ(p.gray_axis[0], 100.0f);
  EXPECT_EQ(p.gray_axis[17], 117.0f);  // the list's last value, not -1
  for (int i = 18; i < 24; ++i) EXPECT_EQ(p.gray_axis[i], 0.0f);
}

TEST(EndSlope, LeastSquaresOfXOnD) {
  const float d[3] = {0.0f, 1.0f, 2.0f};
  const float x[3] = {0.0f, 2.0f, 4.0f};
  EXPECT_EQ(EndSlope(d, x, 0, 3), 2.0f);
  const float same[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(EndSlope(same, x, 0, 3), 0.0f);
  EXPECT_EQ(EndSlope(d, x, 1, 2), 2.0f);
  EXPECT_EQ(EndSlope(d, x, 0, 1), 0.0f);
}

TEST(FillRollParams, CurveScalarsEndSlopesAndDensityRange) {
  DensityResponseCurve curve;
  curve.dMin = {0.25, 0.5, 0.75};
  curve.densityR = {0.0f, 1.0f, 2.0f, 3.0f};
  curve.xR = {0.0f, 2.0f, 4.0f, 7.0f};
  curve.densityG = {0.5f, 1.0f, 1.5f, 2.0f};
  curve.xG = {1.0f, 2.0f, 3.0f, 4.0f};
  curve.densityB = {-0.5f, 0.0f, 0.5f, 1.0f};
  curve.xB = {0.0f, 1.0f, 2.0f, 3.0f};
  curve.exposureAxisLow = 2.0f;
  curve.exposureAxisHigh = 2.0f;
  curve.transmittanceOffset = 0.002f;
  curve.transmittanceFloorSeed = {0.001f, 0.001f, 0.001f};
  ASSERT_TRUE(IsGpuRollCurve(curve));
  RollFrameProfile profile;
  profile.kRegGref = {1.5f, 1.0f, 0.5f};
  profile.floorShift = 0.1f;
  AeResult ae;
  ae.aePMin = 120.5;
  ae.aeGain = 1.25;
  FilmAnalysisSettings settings;
  const RollApplyScalars scalars = RollApplyScalarsOf(profile, ae, settings);
  AdjustmentToneParams adjust;
  adjust.densityCurveActive = 1;
  adjust.curveTables[0][0] = 0.5f;
  // The roll road reads the curve only from an adjustment that is not the
  // identity.
  EXPECT_EQ(FillRollParams(curve, scalars, &adjust, true).density_curve_enabled, 0);
  adjust.identity = 0;

  const RollParamsGPU p = FillRollParams(curve, scalars, &adjust, true);
  EXPECT_EQ(p.dmin1, 0.5f);
  EXPECT_EQ(p.k0, 1.5f);
  EXPECT_EQ(p.floor_shift, 0.1f);
  EXPECT_EQ(p.x_lo, 2.0f);
  EXPECT_EQ(p.x_rng, 1e-12f);
  EXPECT_EQ(p.scale, settings.adx10Scale);
  EXPECT_EQ(p.transmittance_offset, 0.002f);
  EXPECT_EQ(p.ae_p_min, 120.5f);
  EXPECT_EQ(p.ae_gain, 1.25f);
  EXPECT_EQ(p.n, 4);
  const std::array<float, 3> floor =
      ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, profile.floorShift);
  EXPECT_EQ(p.t_floor0, floor[0]);
  EXPECT_EQ(p.t_floor2, floor[2]);
  // Red: samples 0..2 lie on slope 2; samples 1..3 are (1,2), (2,4), (3,7):
  // slope (3*31 - 13*6) / (3*14 - 36) = 15/6.
  EXPECT_EQ(p.slo0, 2.0f);
  EXPECT_EQ(p.shi0, 2.5f);
  EXPECT_EQ(p.slo1, 2.0f);
  EXPECT_EQ(p.shi2, 2.0f);
  EXPECT_EQ(p.density_gain, 1.0f);  // unit gain
  EXPECT_EQ(p.density_curve_enabled, 1);
  EXPECT_EQ(p.density_curve_lo, -0.5f);
  EXPECT_EQ(p.density_curve_hi, 3.0f);
  EXPECT_EQ(p.density_curve_lut[0], 0.5f);

  // Two samples: both end slopes over the same two.
  DensityResponseCurve two = curve;
  for (auto* v : {&two.densityR, &two.xR, &two.densityG, &two.xG, &two.densityB, &two.xB}) v->resize(2);
  const RollParamsGPU q = FillRollParams(two, scalars, nullptr, false);
  EXPECT_EQ(q.n, 2);
  EXPECT_EQ(q.slo0, 2.0f);
  EXPECT_EQ(q.shi0, 2.0f);
  EXPECT_EQ(q.density_curve_hi, 0.0f);

  two.xG.resize(1);
  EXPECT_FALSE(IsGpuRollCurve(two));
  curve.responseModelVersion = 6;
  EXPECT_FALSE(IsGpuRollCurve(curve));
}

TEST(DensityRange, NeedsAFiniteOrderedRange) {
  DensityResponseCurve curve;
  EXPECT_EQ(DensityRange(curve), std::make_pair(0.0f, 1.0f));
  curve.densityR = {0.7f, 0.7f};
  EXPECT_EQ(DensityRange(curve), std::make_pair(0.0f, 1.0f));
  curve.densityG = {0.2f, 1.9f};
  EXPECT_EQ(DensityRange(curve), std::make_pair(0.2f, 1.9f));
}

TEST(FillAcesParams, DefaultsAnEnabledRecordAndTheCurveFlagOfAnyRecord) {
  AcesParamsGPU p = FillAcesParams(nullptr);
  EXPECT_EQ(p.enabled, 0);
  EXPECT_EQ(p.exp_scale, 1.0f);
  EXPECT_EQ(p.cat[0], 1.0f);
  EXPECT_EQ(p.cat[1], 0.0f);
  EXPECT_EQ(p.cat[8], 1.0f);
  EXPECT_EQ(p.contrast_factor, 1.0f);
  EXPECT_EQ(p.slope, 1.0f);
  EXPECT_EQ(p.sat_factor, 1.0f);
  EXPECT_EQ(p.tone_equalizer_factors[0], 0.0f);

  AdjustmentToneParams adjust;
  adjust.displayCurveActive = 1;
  adjust.exp_scale = 2.0f;
  p = FillAcesParams(&adjust);
  EXPECT_EQ(p.enabled, 0);
  EXPECT_EQ(p.curve_enabled, 1);
  EXPECT_EQ(p.exp_scale, 1.0f);

  adjust.enabled = 1;
  adjust.cat[1] = 0.25f;
  adjust.tone_enabled = 1;
  adjust.contrast_factor = 1.3f;
  adjust.highlight = -0.2f;
  adjust.sat_factor = 0.8f;
  adjust.exposure_white_contact = 0.9f;
  adjust.toneEqualizer = {0.5f, -0.25f, -3.0f};
  p = FillAcesParams(&adjust);
  EXPECT_EQ(p.enabled, 1);
  EXPECT_EQ(p.exp_scale, 2.0f);
  EXPECT_EQ(p.cat[1], 0.25f);
  EXPECT_EQ(p.tone_enabled, 1);
  EXPECT_EQ(p.contrast_factor, 1.3f);
  EXPECT_EQ(p.highlight, -0.2f);
  EXPECT_EQ(p.sat_factor, 0.8f);
  EXPECT_EQ(p.exposure_white_contact, 0.9f);
  EXPECT_EQ(p.tone_equalizer_guide_exposure_ev, -3.0f);
  const std::array<float, 8> weights = BuildToneEqualizerWeights(0.5f, -0.25f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.tone_equalizer_factors[i], weights[i]);
}

}  // namespace
}  // namespace vell
