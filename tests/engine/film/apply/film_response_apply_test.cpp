#include "engine/film/apply/film_response_apply.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/density/transmittance_density.h"

namespace vell {
namespace {

cv::Mat Row(std::initializer_list<cv::Vec3f> pixels) {
  cv::Mat image(1, static_cast<int>(pixels.size()), CV_32FC3);
  int x = 0;
  for (const cv::Vec3f& p : pixels) image.at<cv::Vec3f>(0, x++) = p;
  return image;
}

float Code(const cv::Mat& image, int x, int c) { return 1023.0f * image.at<cv::Vec3f>(0, x)[c]; }

TEST(AeAffine, PivotAndGain) {
  const cv::Mat codes = Row({{95.0f / 1023, 445.0f / 1023, 0.0f}, {-0.5f, 1.5f, 0.3f}});
  const cv::Mat same = ApplyAeAffineCpu(codes, 95.0, 1.0);
  EXPECT_EQ(cv::norm(same, codes, cv::NORM_INF), 0.0);
  const cv::Mat doubled = ApplyAeAffineCpu(codes, 95.0, 2.0);
  EXPECT_NEAR(Code(doubled, 0, 0), 95.0f, 1e-4f);
  EXPECT_NEAR(Code(doubled, 0, 1), 795.0f, 1e-3f);
  EXPECT_NEAR(Code(doubled, 0, 2), -95.0f, 1e-4f);
  EXPECT_TRUE(ApplyAeAffineCpu(cv::Mat(2, 2, CV_64FC3), 95.0, 2.0).empty());
  EXPECT_TRUE(ApplyAeAffineCpu(cv::Mat(), 95.0, 2.0).empty());
}

TEST(FilmResponse, CurveShapesAndCalibratedDensity) {
  // Knots (0,0) (1,1) (2,3) (3,4): the low end continues along the least
  // squares line of the first three (slope 1.5), the high end along the last
  // three (slope 1.5 through (3, 4)).
  const std::vector<float> knots{0.0f, 1.0f, 2.0f, 3.0f};
  const std::vector<float> values{0.0f, 1.0f, 3.0f, 4.0f};
  EXPECT_NEAR(LookupResponseCurve(knots, values, -1.0), -1.5, 1e-12);
  EXPECT_NEAR(LookupResponseCurve(knots, values, 4.0), 5.5, 1e-12);
  EXPECT_NEAR(LookupResponseCurve(knots, values, 1.25), 1.5, 1e-12);
  // Two knots: the line through them on both sides.
  EXPECT_NEAR(LookupResponseCurve({1.0f, 2.0f}, {10.0f, 30.0f}, 0.0), -10.0, 1e-12);
  EXPECT_NEAR(LookupResponseCurve({1.0f, 2.0f}, {10.0f, 30.0f}, 3.5), 60.0, 1e-12);
  // A flat axis (all knots equal) gives a zero slope instead of a division.
  EXPECT_NEAR(LookupResponseCurve({1.0f, 1.0f, 1.0f}, {2.0f, 3.0f, 4.0f}, 5.0), 4.0, 1e-12);

  // Per channel: x = kRegGref (D + floorShift - dMin) through its curve.
  DensityResponseCurve curve;
  curve.dMin = {0.1, 0.2, 0.3};
  curve.densityR = {0.0f, 2.0f};
  curve.xR = {0.0f, 1.0f};
  curve.densityG = {0.5f};  // a single knot: every pixel gets its exposure
  curve.xG = {0.25f};
  curve.exposureAxisLow = -0.5f;
  curve.exposureAxisHigh = 1.5f;
  RollFrameProfile profile;
  profile.kRegGref = {2.0f, 1.0f, 1.0f};
  profile.floorShift = 0.1f;
  const cv::Mat density = Row({{0.5f, 0.9f, 0.7f}});
  const cv::Mat codes = ApplyFilmResponseCpu(density, profile, curve, FilmAnalysisSettings());
  // Red: x = 2 (0.5 + 0.1 - 0.1) = 1, e = 0.5; code 95 + (0.5 + 0.5) / 2 * 590.
  EXPECT_NEAR(Code(codes, 0, 0), 390.0f, 1e-3f);
  EXPECT_NEAR(Code(codes, 0, 1), 95.0f + 0.375f * 590.0f, 1e-3f);
  // Blue has no knots: its calibrated density passes as exposure (0.5).
  EXPECT_NEAR(Code(codes, 0, 2), 390.0f, 1e-3f);
  // Double-precision input gives the same codes.
  cv::Mat wide;
  density.convertTo(wide, CV_64FC3);
  EXPECT_EQ(cv::norm(ApplyFilmResponseCpu(wide, profile, curve, FilmAnalysisSettings()), codes, cv::NORM_INF), 0.0);
  EXPECT_TRUE(ApplyFilmResponseCpu(cv::Mat(1, 1, CV_32FC1), profile, curve, FilmAnalysisSettings()).empty());
}

PerFrameFitModel ThreeBinModel() {
  PerFrameFitModel model;
  model.dMin = {0.1, 0.1, 0.1};
  model.kBase = {2.0, 1.0, 0.5};
  model.anchor = 2.0;
  model.binCount = 3;
  // Bins out of order; sorted by axis: (0.2, 1.1, 0.7) (0.6, 1.4, 0.9) (1.0, 1.5, 1.1).
  model.xs = {0.6, 1.0, 0.2, 9.0, 9.0, 9.0, 9.0, 9.0};
  model.kr = {1.4, 1.5, 1.1, 9.0, 9.0, 9.0, 9.0, 9.0};
  model.kb = {0.9, 1.1, 0.7, 9.0, 9.0, 9.0, 9.0, 9.0};
  return model;
}

TEST(PerFrameModel, UnsortedBinsInterpolationAndEnds) {
  const PerFrameFitModel model = ThreeBinModel();
  // A neutral base b in every channel has the axis value 1.1765 b.
  const double weight = 0.2126 * 2.0 + 0.7152 + 0.0722 * 0.5;
  struct Case {
    const char* name;
    double axis;
    double red;   // kBase_R * interpolated kr, by hand
    double blue;  // kBase_B * interpolated kb
  };
  const Case cases[] = {
      {"between the first two bins", 0.4, 2.0 * 1.25, 0.5 * 0.8},
      {"between the last two bins", 0.8, 2.0 * 1.45, 0.5 * 1.0},
      // Least-squares slopes over the three bins: red 1.0, blue 0.25.
      {"below the first bin", 0.0, 2.2 - 0.2 * 1.0, 0.35 - 0.2 * 0.25},
      {"above the last bin", 1.4, 3.0 + 0.4 * 1.0, 0.55 + 0.4 * 0.25},
  };
  for (const Case& c : cases) {
    const double b = c.axis / weight;
    cv::Mat density(1, 1, CV_64FC3, cv::Scalar::all(b + 0.1));
    const cv::Mat codes = ApplyPerFrameModelCpu(density, model, FilmAnalysisSettings());
    const double h = 0.5;
    EXPECT_NEAR(Code(codes, 0, 0), h * b * c.red * 590.0 + 95.0, 1e-3) << c.name;
    EXPECT_NEAR(Code(codes, 0, 1), h * b * 590.0 + 95.0, 1e-3) << c.name;
    EXPECT_NEAR(Code(codes, 0, 2), h * b * c.blue * 590.0 + 95.0, 1e-3) << c.name;
  }

  // The per-channel offsets move the base density; float input converts.
  PerFrameFitModel shifted = model;
  shifted.densityOffset = {0.05, 0.05, 0.05};
  const cv::Mat a = ApplyPerFrameModelCpu(cv::Mat(1, 1, CV_32FC3, cv::Scalar::all(0.35)), shifted, FilmAnalysisSettings());
  const cv::Mat b = ApplyPerFrameModelCpu(cv::Mat(1, 1, CV_64FC3, cv::Scalar::all(0.4)), model, FilmAnalysisSettings());
  EXPECT_NEAR(cv::norm(a, b, cv::NORM_INF), 0.0, 1e-6);
  EXPECT_TRUE(ApplyPerFrameModelCpu(cv::Mat(1, 1, CV_32FC1), model, FilmAnalysisSettings()).empty());

  // Any depth reads as its double value: float, double and integer images
  // of the same values give the same codes.
  cv::Mat integers(2, 3, CV_16UC3);
  cv::RNG(5).fill(integers, cv::RNG::UNIFORM, 0, 3);
  cv::Mat asFloat, asDouble;
  integers.convertTo(asFloat, CV_32FC3);
  integers.convertTo(asDouble, CV_64FC3);
  const cv::Mat reference = ApplyPerFrameModelCpu(asDouble, model, FilmAnalysisSettings());
  EXPECT_EQ(cv::norm(ApplyPerFrameModelCpu(asFloat, model, FilmAnalysisSettings()), reference, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(ApplyPerFrameModelCpu(integers, model, FilmAnalysisSettings()), reference, cv::NORM_INF), 0.0);
}

TEST(PerFrameModel, TwoBinsAndFlatAxis) {
  PerFrameFitModel model;
  model.binCount = 2;
  model.xs = {1.0, 0.0};
  model.kr = {3.0, 1.0};
  model.kb = {1.0, 1.0};
  // Two bins: the line through them continues on both sides.
  const double weight = 0.2126 + 0.7152 + 0.0722;
  const cv::Mat codes = ApplyPerFrameModelCpu(cv::Mat(1, 1, CV_64FC3, cv::Scalar::all(2.0 / weight)), model,
                                              FilmAnalysisSettings());
  EXPECT_NEAR(Code(codes, 0, 0), 2.0 / weight * 5.0 * 590.0 + 95.0, 1e-3);
  // Both bins on one axis value: no slope, no division by zero.
  model.xs = {0.5, 0.5};
  const cv::Mat flat = ApplyPerFrameModelCpu(cv::Mat(1, 1, CV_64FC3, cv::Scalar::all(2.0)), model,
                                             FilmAnalysisSettings());
  EXPECT_TRUE(std::isfinite(flat.at<cv::Vec3f>(0, 0)[0]));
  EXPECT_TRUE(std::isfinite(flat.at<cv::Vec3f>(0, 0)[2]));
}

// Net value of a transmittance without the film curve, from the density
// conversion (tested on its own).
double Net(float t, const BwApplyParams& p) {
  return (p.floorShift + DensityFromTransmittance(static_cast<double>(t + p.transmittanceOffset)) -
          p.referenceDensity) *
         p.densityScale;
}

TEST(BlackWhiteApply, CodesContrastAndExposure) {
  BwApplyParams p;
  p.referenceDensity = 0.2f;
  p.densityScale = 1.25f;
  p.transmittanceOffset = 0.01f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat t = Row({{0.1f, 9.0f, 9.0f}, {0.02f, 0.5f, 0.5f}, {nan, 0.1f, 0.1f}, {-0.01f, 0.0f, 0.0f}});
  const cv::Mat codes = ApplyBlackWhiteCpu(t, p);
  ASSERT_EQ(codes.type(), CV_32FC3);
  for (int x = 0; x < 3; ++x) {
    // Only the first channel is read; the three outputs agree.
    const float in = t.at<cv::Vec3f>(0, x)[0];
    EXPECT_NEAR(Code(codes, x, 0), Net(in, p) * 590.0 + 95.0, 2e-3) << x;
    EXPECT_EQ(codes.at<cv::Vec3f>(0, x)[0], codes.at<cv::Vec3f>(0, x)[2]);
  }
  // A non-finite transmittance converts as 0 (density 3), the offset not added.
  EXPECT_NEAR(Code(codes, 2, 0), (3.0 - 0.2) * 1.25 * 590.0 + 95.0, 2e-3);
  // The offset is added whatever its sign: -0.01 + 0.01 is transmittance 0.
  EXPECT_NEAR(Code(codes, 3, 0), (3.0 - 0.2) * 1.25 * 590.0 + 95.0, 2e-3);

  // Contrast (2, 1): the slope turns to 2 between codes 120 and 144.
  BwApplyParams c;
  c.contrastMid = 2.0f;
  const auto codeAt = [&](float code, const BwApplyParams& params) {
    BwApplyParams q = params;
    // Transmittance 1 has density ~0; the floor shift places the code.
    q.floorShift = (code - 95.0f) / 590.0f - static_cast<float>(DensityFromTransmittance(1.0));
    return Code(ApplyBlackWhiteCpu(cv::Mat(1, 1, CV_32FC3, cv::Scalar::all(1.0)), q), 0, 0);
  };
  EXPECT_NEAR(codeAt(100.0f, c), 100.0f, 2e-3f);
  EXPECT_NEAR(codeAt(200.0f, c), 268.0f, 2e-3f);
  EXPECT_NEAR(codeAt(132.0f, c), 132.0f + 144.0f / 48.0f, 2e-3f);
  c.contrastHigh = 0.5f;
  // Above 235: + (2 - 1)(t - 24 + 12) + (0.5 - 2)(s - 30 + 15).
  EXPECT_NEAR(codeAt(300.0f, c), 300.0f + 168.0f - 1.5f * 80.0f, 3e-3f);

  // Exposure affine last.
  BwApplyParams e;
  e.aePMin = 95.0f;
  e.aeGain = 2.0f;
  EXPECT_NEAR(codeAt(445.0f, e), 795.0f, 3e-3f);
  EXPECT_TRUE(ApplyBlackWhiteCpu(cv::Mat(1, 1, CV_32FC1), p).empty());
}

TEST(BlackWhiteApply, FilmCurveAndDensityAdjust) {
  BwApplyParams p;
  p.densityScale = 0.8f;
  p.filmCurveEnabled = 1;
  const cv::Mat t = Row({{0.05f, 0.0f, 0.0f}, {0.6f, 0.0f, 0.0f}});
  const cv::Mat codes = ApplyBlackWhiteCpu(t, p);
  for (int x = 0; x < 2; ++x) {
    const auto d = static_cast<float>(DensityFromTransmittance(t.at<cv::Vec3f>(0, x)[0]));
    EXPECT_NEAR(Code(codes, x, 1), BlackWhiteDensityRatio(true, d, 1.0f / 0.8f) * 590.0f + 95.0f, 2e-3f) << x;
  }

  // Density adjust: the curve shapes the net value (here red to 0.5), the
  // offsets and gain move the codes per channel.
  AdjustmentToneParams adjust;
  adjust.densityCurveActive = 1;
  for (auto& table : adjust.curveTables) {
    for (int j = 0; j < 256; ++j) table[static_cast<std::size_t>(j)] = static_cast<float>(j) / 255.0f;
  }
  adjust.curveTables[1].fill(0.5f);
  adjust.identity = 0;
  adjust.densityOffset = {0.0f, 0.1f, -0.1f};
  adjust.densityGainFactor = 1.5f;
  p.filmCurveEnabled = 0;
  const cv::Mat plain = ApplyBlackWhiteCpu(t, p);
  const cv::Mat adjusted = ApplyBlackWhiteCpu(t, p, &adjust);
  // The second pixel's net value lies inside the curve range 0 to 1.
  const float u = (Code(plain, 1, 0) - 95.0f) / 590.0f;
  EXPECT_NEAR(Code(adjusted, 1, 0), 0.5f * 590.0f * 1.5f + 95.0f, 1e-2f);
  EXPECT_NEAR(Code(adjusted, 1, 1), (u + 0.1f) * 590.0f * 1.5f + 95.0f, 1e-2f);
  EXPECT_NEAR(Code(adjusted, 1, 2), (u - 0.1f) * 590.0f * 1.5f + 95.0f, 1e-2f);
  // A disabled record keeps its curve but not its offsets and gain.
  adjust.identity = 1;
  const cv::Mat curveOnly = ApplyBlackWhiteCpu(t, p, &adjust);
  EXPECT_NEAR(Code(curveOnly, 1, 0), 0.5f * 590.0f + 95.0f, 1e-2f);
  EXPECT_NEAR(Code(curveOnly, 1, 1), Code(plain, 1, 1), 1e-2f);
}

TEST(BlackWhiteApply, DensityLlfOnTheNetDensity) {
  BwApplyParams p;
  p.densityScale = 0.8f;
  p.aeGain = 1.5f;
  cv::Mat t(4, 5, CV_32FC3);
  cv::RNG(3).fill(t, cv::RNG::UNIFORM, 0.05, 0.9);
  const cv::Mat plain = ApplyBlackWhiteCpu(t, p);

  // A precomputed delta field adds its density change to every channel
  // before the codes: + 0.1 net density is + 59 codes, times the gain.
  DensityLlfRequest request;
  request.params.anchors = {0.2f, 0.5f, 0.8f};
  request.params.sigma = 0.06f;
  request.field = cv::Mat(t.size(), CV_32FC1, cv::Scalar(0.1));
  cv::Mat field(1, 1, CV_8UC1);
  const cv::Mat lifted = ApplyBlackWhiteCpu(t, p, nullptr, &request, &field);
  ASSERT_EQ(lifted.size(), t.size());
  EXPECT_NEAR(cv::norm(lifted - plain - cv::Scalar::all(0.1 * 590.0 * 1.5 / 1023.0), cv::NORM_INF), 0.0, 1e-5);
  ASSERT_EQ(field.type(), CV_32FC1);
  EXPECT_NEAR(field.at<float>(3, 4), 0.1f, 1e-7f);

  // Zero strengths without a field: the LLF pass runs and changes nothing.
  request.field.release();
  const cv::Mat unchanged = ApplyBlackWhiteCpu(t, p, nullptr, &request, &field);
  EXPECT_LT(cv::norm(unchanged, plain, cv::NORM_INF), 1e-5);
  // A shadow lift moves the densities below the pivot.
  request.params.shadowStrength = 1.0f;
  EXPECT_GT(cv::norm(ApplyBlackWhiteCpu(t, p, nullptr, &request), plain, cv::NORM_INF), 1e-3);

  // A bad request propagates the LLF's error; no field is left behind.
  request.field = cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.1));
  EXPECT_THROW(ApplyBlackWhiteCpu(t, p, nullptr, &request, &field), std::invalid_argument);
  EXPECT_TRUE(field.empty());
}

TEST(BlackWhiteApply, BuildParams) {
  BwCalibration calibration;
  calibration.valid = 1;
  calibration.lowAnchor = 0.3f;
  calibration.transmittanceOffset = 0.002f;
  calibration.profiles = {{0.1f, 1.2f}, {-0.05f, 0.9f}};
  FilmAnalysisSettings settings;
  settings.densityClipLo = 0.01f;
  AeResult ae;
  ae.aePMin = 90.0;
  ae.aeGain = 1.25;
  const BwApplyParams p = BuildBwApplyParams(calibration, 1, ae, settings, true);
  EXPECT_EQ(p.referenceDensity, 0.3f);
  EXPECT_EQ(p.floorShift, -0.05f);
  EXPECT_EQ(p.densityScale, 0.9f);
  EXPECT_EQ(p.filmCurveEnabled, 1);
  EXPECT_EQ(p.transmittanceOffset, 0.002f);
  EXPECT_EQ(p.codeScale, 590.0f);
  EXPECT_EQ(p.codeOffset, 95.0f);
  EXPECT_EQ(p.reserved, 0.01f);
  EXPECT_EQ(p.aePMin, 90.0f);
  EXPECT_EQ(p.aeGain, 1.25f);
  EXPECT_EQ(p.contrastMid, 1.0f);

  // A grade replaces the code mapping, the gain and the contrasts.
  ae.grade = BwGrade{420.0, 0.45, 1.3f, 0.8f};
  settings.adx10Offset = 100.0f;
  const BwApplyParams graded = BuildBwApplyParams(calibration, 0, ae, settings, false);
  EXPECT_EQ(graded.referenceDensity, 0.45f);
  EXPECT_EQ(graded.codeScale, 420.0f);
  EXPECT_EQ(graded.codeOffset, 95.0f);
  EXPECT_EQ(graded.aeGain, 1.0f);
  EXPECT_EQ(graded.aePMin, 90.0f);
  EXPECT_EQ(graded.contrastMid, 1.3f);
  EXPECT_EQ(graded.contrastHigh, 0.8f);
  ae.grade->blackDensity.reset();
  EXPECT_EQ(BuildBwApplyParams(calibration, 0, ae, settings, false).referenceDensity, 0.3f);
}

}  // namespace
}  // namespace vell
