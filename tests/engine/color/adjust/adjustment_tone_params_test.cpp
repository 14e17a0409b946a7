#include "engine/color/adjust/adjustment_tone_params.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <cstring>

namespace vell {
namespace {

TEST(AdjustmentToneParams, NeutralAdjustGivesTheDefaultBlock) {
  FrameAdjust neutral;
  neutral.toneEqualizerShadows = 0.7f;  // does not count
  neutral.curve = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  const AdjustmentToneParams p = BuildAdjustmentToneParams(neutral);
  const AdjustmentToneParams d;
  EXPECT_EQ(p.identity, 1);
  EXPECT_EQ(std::memcmp(&p.curveTables, &d.curveTables, sizeof(d.curveTables)), 0);
  for (const auto& table : p.curveTables)
    for (float v : table) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(p.hueTable[10], 0.0f);
  EXPECT_EQ(p.enabled, 0);
  EXPECT_EQ(p.exposure_highlight_shoulder, 0.0f);
}

TEST(AdjustmentToneParams, FieldsFromAFrameAdjust) {
  FrameAdjust a;
  a.exposure = 1.5f;
  a.contrast = -3.0f;
  a.saturation = 0.25f;
  a.densityMaster = 0.1f;
  a.cmy = {0.01f, -0.02f, 0.03f};
  a.densityGain = 5.0f;
  a.toneEqualizerShadows = 0.5f;
  const AdjustmentToneParams p = BuildAdjustmentToneParams(a);
  EXPECT_EQ(p.identity, 0);
  EXPECT_FLOAT_EQ(p.exp_scale, std::exp2(1.5f));
  EXPECT_EQ(p.contrast_factor, 0.0f);
  EXPECT_EQ(p.densityGainFactor, 2.0f);
  EXPECT_FLOAT_EQ(p.sat_factor, 1.25f);
  EXPECT_FLOAT_EQ(p.densityOffset[0], 0.11f);
  EXPECT_FLOAT_EQ(p.densityOffset[1], 0.08f);
  EXPECT_FLOAT_EQ(p.densityOffset[2], 0.13f);
  EXPECT_EQ(p.enabled, 1);
  EXPECT_EQ(p.tone_enabled, 1);
  EXPECT_EQ(p.exposure_highlight_comp, 0.0f);
  EXPECT_EQ(p.exposure_highlight_shoulder, 1.5258789e-6f);
  EXPECT_EQ(p.exposure_white_contact, 0.0f);
  // The builder leaves the tone equalizer off whatever the frame says.
  EXPECT_EQ(p.toneEqualizer[0], 0.0f);
  EXPECT_EQ(p.toneEqualizer[1], 0.0f);
  EXPECT_EQ(std::memcmp(p.hueTable.data(), HueTable().data(), sizeof(p.hueTable)), 0);
  // Inactive curves give the identity ramp.
  for (int t = 0; t < 4; ++t) EXPECT_FLOAT_EQ(p.curveTables[t][51], 51.0f / 255.0f);

  // Density-only edits: block built, primary adjustments stay off, and the
  // white-balance matrix is still computed for 5500 K / 0.
  FrameAdjust density;
  density.densityMaster = 0.2f;
  const AdjustmentToneParams q = BuildAdjustmentToneParams(density);
  EXPECT_EQ(q.identity, 0);
  EXPECT_EQ(q.enabled, 0);
  EXPECT_EQ(q.tone_enabled, 0);
  EXPECT_EQ(q.cat, BuildWhiteBalanceMatrix(5500.0f, 5500.0f, 0.0f));

  FrameAdjust warm;
  warm.wbTempK = 3200.0f;
  warm.wbTint = 10.0f;
  EXPECT_EQ(BuildAdjustmentToneParams(warm).cat, BuildWhiteBalanceMatrix(5500.0f, 3200.0f, 10.0f));
  EXPECT_EQ(BuildAdjustmentToneParams(warm).enabled, 1);
}

TEST(AdjustmentToneParams, CurveFlagsFollowTheDomain) {
  FrameAdjust a;
  a.curveR = {{0.0f, 0.1f}, {1.0f, 1.0f}};
  a.curveDomain = 0;
  AdjustmentToneParams p = BuildAdjustmentToneParams(a);
  EXPECT_EQ(p.densityCurveActive, 1);
  EXPECT_EQ(p.displayCurveActive, 0);
  EXPECT_NEAR(p.curveTables[1][0], 0.1f, 1e-6f);
  a.curveDomain = 1;
  p = BuildAdjustmentToneParams(a);
  EXPECT_EQ(p.densityCurveActive, 0);
  EXPECT_EQ(p.displayCurveActive, 1);
}

TEST(MonotoneCurve, KnotsTangentsAndEvaluation) {
  // Points closer than 1e-6 in x collapse into one knot: inactive.
  const AdjustCurve collapsed = {{0.5f, 0.2f}, {0.5000005f, 0.9f}, {0.5000009f, 0.1f}};
  EXPECT_EQ(BuildMonotoneCurveSpline(collapsed).x.size(), 1u);
  EXPECT_TRUE(BuildMonotoneCurveSpline(collapsed).tangents.empty());
  EXPECT_FALSE(IsActiveAdjustCurve(collapsed));
  EXPECT_EQ(EvaluateAdjustCurve(collapsed, 0.3f), 0.3f);
  EXPECT_FALSE(IsActiveAdjustCurve({{0.0f, 0.0f}, {1.0f, 1.0f}}));
  EXPECT_FALSE(IsActiveAdjustCurve({{0.0f, 5e-7f}, {1.0f, 1.0f}}));  // within 1e-6
  EXPECT_FALSE(IsActiveAdjustCurve({}));

  // A flat segment has zero tangents at both ends and stays flat; no
  // overshoot between knots.
  const AdjustCurve flat = {{0.0f, 0.0f}, {0.3f, 0.5f}, {0.6f, 0.5f}, {1.0f, 1.0f}};
  const MonotoneCurveSpline s = BuildMonotoneCurveSpline(flat);
  ASSERT_EQ(s.tangents.size(), 4u);
  EXPECT_EQ(s.tangents[1], 0.0f);
  EXPECT_EQ(s.tangents[2], 0.0f);
  std::array<float, 256> table{};
  BuildCurveTable256(flat, table);
  for (int i = 0; i < 256; ++i) {
    const float x = i / 255.0f;
    if (x >= 0.3f && x <= 0.6f) {
      EXPECT_FLOAT_EQ(table[i], 0.5f) << i;
    }
    if (i > 0) {
      EXPECT_GE(table[i], table[i - 1]) << i;
    }
  }
  // Ends: clamped to the first and last knot outside their x.
  const AdjustCurve inner = {{0.2f, 0.1f}, {0.8f, 0.9f}};
  EXPECT_EQ(EvaluateAdjustCurve(inner, 0.0f), 0.1f);
  EXPECT_EQ(EvaluateAdjustCurve(inner, 1.0f), 0.9f);
  EXPECT_NEAR(EvaluateAdjustCurve(inner, 0.5f), 0.5f, 1e-6f);

  // Steep secants are limited (alpha^2 + beta^2 <= 9).
  const AdjustCurve steep = {{0.0f, 0.0f}, {0.1f, 0.9f}, {0.2f, 1.0f}, {1.0f, 1.0f}};
  const MonotoneCurveSpline st = BuildMonotoneCurveSpline(steep);
  for (size_t k = 0; k + 1 < st.x.size(); ++k) {
    const float d = (st.y[k + 1] - st.y[k]) / (st.x[k + 1] - st.x[k]);
    if (d == 0.0f) continue;
    const float a = st.tangents[k] / d, b = st.tangents[k + 1] / d;
    EXPECT_LE(a * a + b * b, 9.0f + 1e-4f) << k;
  }
  // Values sampled without clamping; the table clamps.
  const AdjustCurve over = {{0.0f, 0.0f}, {0.5f, 0.9f}, {1.0f, 1.2f}};
  const std::vector<float> samples = SampleAdjustCurve(over, 1);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_FLOAT_EQ(samples[1], 1.2f);
  BuildCurveTable256(over, table);
  EXPECT_EQ(table[255], 1.0f);
  EXPECT_EQ(SampleAdjustCurve({}, 5), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST(CurveLookup, OvershootIsKeptOutsideTheDomain) {
  std::array<float, 256> table{};
  BuildCurveTable256({{0.0f, 0.0f}, {1.0f, 0.9f}}, table);
  EXPECT_NEAR(LookupCurveTable(table, 1.2f), 1.1f, 1e-6f);
  EXPECT_NEAR(LookupCurveTable(table, 0.5f), 0.45f, 1e-6f);
  EXPECT_NEAR(LookupCurveTable(table, -0.3f), -0.3f, 1e-6f);
}

TEST(DensityCurves, LutInTheCallersDomain) {
  FrameAdjust a;
  a.curveG = {{0.0f, 0.0f}, {1.0f, 0.5f}};
  AdjustmentToneParams p = BuildAdjustmentToneParams(a);
  ASSERT_EQ(p.densityCurveActive, 1);
  // Domain 0..2: G = 1 is the middle, halved in normalised terms -> 0.5.
  float r = 1.0f, g = 1.0f, b = 1.0f;
  EvaluateDensityCurveLut(r, g, b, p, 0.0f, 2.0f);
  EXPECT_NEAR(r, 1.0f, 1e-6f);
  EXPECT_NEAR(g, 0.5f, 1e-5f);
  EXPECT_NEAR(b, 1.0f, 1e-6f);
  // hi = lo uses a range of 1e-6 and does not blow up.
  r = g = b = 0.3f;
  EvaluateDensityCurveLut(r, g, b, p, 0.3f, 0.3f);
  EXPECT_TRUE(std::isfinite(g));
  EXPECT_NEAR(g, 0.3f, 1e-5f);
  // Master curve moves all three channels by the luminance shift.
  FrameAdjust m;
  m.curve = {{0.0f, 0.1f}, {1.0f, 1.0f}};
  p = BuildAdjustmentToneParams(m);
  r = 0.0f, g = 0.0f, b = 0.0f;
  EvaluateDensityCurveLut(r, g, b, p, 0.0f, 1.0f);
  EXPECT_NEAR(r, 0.1f, 1e-6f);
  EXPECT_NEAR(b, 0.1f, 1e-6f);
  // A NaN density stays NaN (it used to index outside the tables); the
  // other channels take the NaN luminance shift too.
  r = std::numeric_limits<float>::quiet_NaN(), g = 0.5f, b = 0.5f;
  EvaluateDensityCurveLut(r, g, b, p, 0.0f, 1.0f);
  EXPECT_TRUE(std::isnan(r) && std::isnan(g) && std::isnan(b));
  // Inactive: untouched.
  p.densityCurveActive = 0;
  r = 0.7f;
  EvaluateDensityCurveLut(r, g, b, p, 0.0f, 1.0f);
  EXPECT_EQ(r, 0.7f);
}

TEST(DisplayCurves, HuePreservingMasterAndPerChannel) {
  FrameAdjust a;
  a.curveDomain = 1;
  a.curve = {{0.0f, 0.0f}, {1.0f, 0.5f}};
  AdjustmentToneParams p = BuildAdjustmentToneParams(a);
  cv::Mat img(1, 2, CV_32FC3);
  img.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.8f, 0.4f, 0.2f);
  img.at<cv::Vec3f>(0, 1) = cv::Vec3f(1.6f, 0.8f, 0.0f);
  ASSERT_TRUE(ApplyDisplayLegacyCurves(img, p));
  // Max 0.8 -> 0.4, ratios kept.
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[0], 0.4f, 1e-5f);
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[1], 0.2f, 1e-5f);
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[2], 0.1f, 1e-5f);
  // Max above 1: (M + L(1) - 1)/M = 1.1/1.6.
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 1)[0], 1.1f, 1e-5f);
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 1)[1], 0.55f, 1e-5f);

  cv::Mat wrong(1, 1, CV_32FC1, cv::Scalar(0.5f));
  EXPECT_FALSE(ApplyDisplayLegacyCurves(wrong, p));
  EXPECT_EQ(wrong.at<float>(0, 0), 0.5f);
  p.displayCurveActive = 0;
  EXPECT_TRUE(ApplyDisplayLegacyCurves(wrong, p));
}

TEST(DensityBalance, CodesAroundThePivot) {
  FrameAdjust a;
  a.densityMaster = 0.1f;
  a.cmy = {0.0f, 0.1f, -0.1f};
  a.densityGain = 1.0f;
  const AdjustmentToneParams p = BuildAdjustmentToneParams(a);
  cv::Mat img(1, 1, CV_32FC3, cv::Scalar(0.5f, 0.5f, 0.5f));
  ASSERT_TRUE(ApplyDensityBalanceCodes(img, p, 500.0f, 445.0f));
  const float P = 445.0f / 1023.0f, K = 500.0f / 1023.0f;
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[0], P + 2.0f * ((0.5f - P) + 0.1f * K), 1e-6f);
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[1], P + 2.0f * ((0.5f - P) + 0.2f * K), 1e-6f);
  EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[2], P + 2.0f * (0.5f - P), 1e-6f);
  // The identity block changes nothing.
  cv::Mat same(1, 1, CV_32FC3, cv::Scalar(0.5f, 0.5f, 0.5f));
  ASSERT_TRUE(ApplyDensityBalanceCodes(same, AdjustmentToneParams{}, 500.0f, 445.0f));
  EXPECT_EQ(same.at<cv::Vec3f>(0, 0)[0], 0.5f);
}

TEST(PrimaryAdjustments, ExposureWhiteBalanceAndOrder) {
  FrameAdjust a;
  a.exposure = 1.0f;
  AdjustmentToneParams p = BuildAdjustmentToneParams(a);
  cv::Mat img(2, 2, CV_32FC3, cv::Scalar(0.1f, 0.1f, 0.1f));
  ASSERT_TRUE(ApplyPrimaryAdjustments(img, p));
  EXPECT_NEAR(img.at<cv::Vec3f>(1, 1)[0], 0.2f, 1e-6f);

  // Per pixel it matches cat * rgb * scale, compression, tone, saturation.
  FrameAdjust b;
  b.exposure = 0.5f;
  b.wbTempK = 4200.0f;
  b.wbTint = -12.0f;
  b.contrast = 0.3f;
  b.saturation = 0.4f;
  p = BuildAdjustmentToneParams(b);
  cv::Mat px(1, 1, CV_32FC3, cv::Scalar(0.3f, 0.12f, 0.05f));
  ASSERT_TRUE(ApplyPrimaryAdjustments(px, p));
  float r = 0.3f, g = 0.12f, bl = 0.05f;
  const auto& m = p.cat;
  float rr = m[0] * r + m[1] * g + m[2] * bl, gg = m[3] * r + m[4] * g + m[5] * bl,
        bb = m[6] * r + m[7] * g + m[8] * bl;
  rr *= p.exp_scale, gg *= p.exp_scale, bb *= p.exp_scale;
  ApplyReferenceGamutCompression(rr, gg, bb);
  ApplyContrastAndTone(ToneBlockOf(p), rr, gg, bb);
  ApplyUcsSaturation(rr, gg, bb, p.sat_factor);
  EXPECT_EQ(px.at<cv::Vec3f>(0, 0), cv::Vec3f(rr, gg, bb));

  // Not enabled: nothing happens, any type.
  cv::Mat wrong(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_TRUE(ApplyPrimaryAdjustments(wrong, AdjustmentToneParams{}));
  EXPECT_FALSE(ApplyPrimaryAdjustments(wrong, p));
}

}  // namespace
}  // namespace vell
