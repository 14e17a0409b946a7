#include "engine/film/analysis/bw_preview_exposure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/density/film_curve_tables.h"
#include "engine/film/density/transmittance_density.h"

namespace vell {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

BwCalibration Calibration(float lowAnchor, float floorShift, float densityScale) {
  BwCalibration calibration;
  calibration.lowAnchor = lowAnchor;
  calibration.profiles = {BwFrameProfile{0.0f, 1.0f}, BwFrameProfile{floorShift, densityScale}};
  calibration.valid = 1;
  return calibration;
}

cv::Mat Uniform(int rows, int cols, float transmittance) {
  return cv::Mat(rows, cols, CV_32FC3, cv::Scalar::all(transmittance));
}

// The grade of a frame of uniform density d, derived by hand: all block
// values equal, so the edge list falls back to them, the black point and
// top are d, R = 0.05, U = 1 and U' = 0.432 + 0.16 * 0.568 = 0.52288;
// A = 0.764 / 0.04 = 19.1, G1 = 2.447 * 0.05 * (0.746 + 0.254 * 19.1) =
// 0.68484 and G2 = 0.71 / (1 - 0.52288) = 1.48810, so G is held at 1.5.
BwGrade UniformGrade(double d, double reference, double floorShift, double densityScale, bool filmCurve) {
  const double range = 0.05;
  const double black = std::min(d, reference - floorShift);
  const double mid = BlackWhiteDensityRatio(filmCurve, static_cast<float>(d + (1.0 - 0.52288) * range - black),
                                            static_cast<float>(1.0 / densityScale));
  const double level = (1.0 / densityScale) * 128.0 * 1.5 / (0.65 * range);
  const double h0 = 335.0 / std::max(0.05 * densityScale, mid);
  BwGrade grade;
  grade.printLevel = h0 * std::clamp(std::pow(level / h0, 0.25), 0.9, 1.1);
  if (!filmCurve && grade.printLevel >= 160.0) {
    grade.contrastMid = static_cast<float>(
        0.2 + 0.8 * std::clamp((level * (125.0 / grade.printLevel - mid) + 303.0) / 88.0, 0.3, 3.0));
    grade.contrastHigh = static_cast<float>(0.2 + 0.8 * std::clamp(level / grade.printLevel, 0.35, 3.0));
  }
  grade.blackDensity = black + floorShift;
  return grade;
}

TEST(BwPreviewExposure, NeutralResults) {
  const FilmAnalysisSettings settings;
  const BwCalibration calibration = Calibration(0.0f, 0.0f, 1.0f);
  const cv::Mat frame = Uniform(20, 30, 0.1f);
  BwCalibration invalid = calibration;
  invalid.valid = 0;
  struct Case {
    const char* name;
    cv::Mat image;
    const BwCalibration* calibration;
    int index;
    FrameCropGeometry crop;
    bool gradeExpected;  // in grade mode
  };
  const Case cases[] = {
      {"empty image", cv::Mat(), &calibration, 1, {}, false},
      {"negative index", frame, &calibration, -1, {}, false},
      {"index beyond the profiles", frame, &calibration, 2, {}, false},
      {"invalid calibration", frame, &invalid, 1, {}, false},
      {"empty crop", frame, &calibration, 1, {60.0f, 60.0f, 0.0f, 0.0f, 0.0f}, true},
  };
  for (const Case& c : cases) {
    for (bool grade : {false, true}) {
      const AeResult result = EstimateBwPreviewExposure(c.image, *c.calibration, c.index, c.crop, settings, false, grade);
      EXPECT_EQ(result.aePMin, 95.0) << c.name;
      EXPECT_EQ(result.aeGain, 1.0) << c.name;
      ASSERT_EQ(result.grade.has_value(), grade && c.gradeExpected) << c.name;
      if (result.grade) {
        EXPECT_EQ(result.grade->printLevel, 590.0);
        EXPECT_FALSE(result.grade->blackDensity.has_value());
        EXPECT_EQ(result.grade->contrastMid, 1.0f);
        EXPECT_EQ(result.grade->contrastHigh, 1.0f);
      }
    }
  }
}

TEST(BwPreviewExposure, ExposureModeEstimatesTheConvertedCrop) {
  // Density d to code (d + 0.1 - reference) * 590 + 95 = 270 by choice of
  // the reference: the uniform frame at code 270 gives a gain of about 2.555.
  const double d = DensityFromTransmittance(0.1);
  const auto reference = static_cast<float>(d + 0.1 - 175.0 / 590.0);
  const AeResult result = EstimateBwPreviewExposure(Uniform(40, 60, 0.1f), Calibration(reference, 0.1f, 1.0f), 1,
                                                    {5.0f, 5.0f, 5.0f, 5.0f, 0.0f}, FilmAnalysisSettings{}, false,
                                                    false);
  EXPECT_EQ(result.aePMin, 95.0);
  EXPECT_NEAR(result.aeGain, 2.555, 0.002);
  EXPECT_FALSE(result.grade.has_value());
}

TEST(BwPreviewExposure, UniformFrameGrades) {
  const double d = DensityFromTransmittance(0.1);
  struct Case {
    const char* name;
    float reference, floorShift, densityScale;
    bool filmCurve;
    bool contrastsMove;
  };
  const Case cases[] = {
      // Black point -2.5: u_mid about 3.52, print level about 105.
      {"print level below 160", 0.0f, 2.5f, 1.0f, false, false},
      // Black point 0.4: print level about 591, the contrasts move.
      {"print level above 160", 0.5f, 0.1f, 1.0f, false, true},
      {"film curve keeps the contrasts", 0.5f, 0.1f, 1.0f, true, false},
      {"density scale 2", 0.5f, 0.1f, 2.0f, false, true},
  };
  for (const Case& c : cases) {
    const AeResult result =
        EstimateBwPreviewExposure(Uniform(200, 300, 0.1f), Calibration(c.reference, c.floorShift, c.densityScale), 1,
                                  {}, FilmAnalysisSettings{}, c.filmCurve, true);
    ASSERT_TRUE(result.grade.has_value()) << c.name;
    EXPECT_EQ(result.aePMin, 95.0);
    EXPECT_EQ(result.aeGain, 1.0);
    const BwGrade expected = UniformGrade(d, c.reference, c.floorShift, c.densityScale, c.filmCurve);
    EXPECT_NEAR(result.grade->printLevel, expected.printLevel, 1e-3 * expected.printLevel) << c.name;
    ASSERT_TRUE(result.grade->blackDensity.has_value());
    EXPECT_NEAR(*result.grade->blackDensity, *expected.blackDensity, 1e-5) << c.name;
    EXPECT_NEAR(result.grade->contrastMid, expected.contrastMid, 1e-3) << c.name;
    EXPECT_NEAR(result.grade->contrastHigh, expected.contrastHigh, 1e-3) << c.name;
    EXPECT_EQ(result.grade->contrastMid != 1.0f || result.grade->contrastHigh != 1.0f, c.contrastsMove) << c.name;
  }
}

TEST(BwPaperGrade, BlocksOfTheGrid) {
  // Codes of net density 0.5 (code 390) with NaN pixels: a grade exists
  // unless some block holds nothing but NaN.
  const BwApplyParams params;
  struct Case {
    const char* name;
    int rows, cols;
    std::vector<cv::Rect> nan;
    bool graded;
  };
  const Case cases[] = {
      {"300 x 200 uses single pixels", 200, 300, {{7, 5, 1, 1}}, false},
      {"1024 x 683: one NaN pixel of a 2 x 2 block", 683, 1024, {{0, 0, 1, 1}}, true},
      {"1024 x 683: a whole 2 x 2 block", 683, 1024, {{10, 20, 2, 2}}, false},
      {"1024 x 683: 2 x 2 across four blocks", 683, 1024, {{11, 21, 2, 2}}, true},
      {"1024 x 683: the ignored last row", 683, 1024, {{0, 682, 1024, 1}}, true},
      {"1025 wide: blocks of 3", 300, 1025, {{3, 3, 2, 3}}, true},
      {"1025 wide: a whole 3 x 3 block", 300, 1025, {{3, 3, 3, 3}}, false},
      {"one column", 400, 1, {}, true},
      {"empty grid", 0, 0, {}, false},
  };
  for (const Case& c : cases) {
    cv::Mat codes(c.rows, c.cols, CV_32FC3, cv::Scalar::all(390.0 / 1023.0));
    for (const cv::Rect& r : c.nan) codes(r).setTo(cv::Scalar::all(kNaNf));
    const std::optional<BwGrade> grade = BwPaperGrade(codes, params, false);
    EXPECT_EQ(grade.has_value(), c.graded) << c.name;
    if (grade) {
      EXPECT_NEAR(*grade->blackDensity, 0.0, 1e-6) << c.name;  // min(0.5, reference 0)
    }
  }
}

TEST(BwPaperGrade, EdgeGroupsSetTheSpread) {
  // 20 x 20 single-pixel blocks at net density 0.2, with columns 0, 2, 4
  // and 6 of rows 0 to 7 at 1.2: 16 groups of 2 x 2 span 1.0, so the edge
  // list holds their 64 values (32 of each), at least 400 / 10.
  // By hand: black 0.2, top 1.2, R = 1; edge quantiles 0.05 and 0.95 give
  // U = 0.5, U' = 0.44288; their 10 % to 90 % spread 1 gives A = 0.764 and
  // G1 = 2.447 * 1.2 * 0.764 = 2.24341 above G2 = 0.71 / 0.55712; black
  // point 0 (the reference), u_mid = 0.75712, L = 128 * 2.24341 / 0.65 =
  // 441.779, h0 = 335 / 0.75712 = 442.466, print level = h0 (L/h0)^0.25 =
  // 442.294; contrasts 0.2 + 0.8 * (L (125/442.294 - 0.75712) + 303) / 88 =
  // 1.04886 and 0.2 + 0.8 * L / 442.294 = 0.999068.
  // Had the list fallen back to all blocks, the spread would be 0 (8 % of
  // the blocks are dense) and G held at 9.8.
  const BwApplyParams params;
  const auto code = [](double density) { return cv::Scalar::all((density * 590.0 + 95.0) / 1023.0); };
  cv::Mat codes(20, 20, CV_32FC3, code(0.2));
  for (int x = 0; x < 8; x += 2) codes(cv::Rect(x, 0, 1, 8)).setTo(code(1.2));
  const std::optional<BwGrade> grade = BwPaperGrade(codes, params, false);
  ASSERT_TRUE(grade.has_value());
  EXPECT_NEAR(grade->printLevel, 442.294, 0.01);
  EXPECT_NEAR(grade->contrastMid, 1.04886, 1e-4);
  EXPECT_NEAR(grade->contrastHigh, 0.999068, 1e-5);
  EXPECT_NEAR(*grade->blackDensity, 0.0, 1e-9);
}

}  // namespace
}  // namespace vell
