#include <cstddef>
#include <limits>

#include <gtest/gtest.h>

#include "engine/film/bw_calibration.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/roll_film_model.h"

namespace vell {
namespace {

TEST(FilmAnalysisSettings, DefaultsAndFieldOrder) {
  const FilmAnalysisSettings s;
  // Exposure 0 maps to the black code 95, exposure 1 to code 685.
  EXPECT_EQ(s.aePMin, 95.0f);
  EXPECT_EQ(0.0f * s.adx10Scale + s.adx10Offset, 95.0f);
  EXPECT_EQ(1.0f * s.adx10Scale + s.adx10Offset, 685.0f);
  EXPECT_EQ(s.densityClipLo, 0.006f);
  EXPECT_EQ(s.aeMidTargetCode, 444.0f);
  EXPECT_EQ(s.aeSkewGain, 2e-7f);
  EXPECT_EQ(s.referencePercentile, 0.1f);
  EXPECT_EQ(s.lightMarginPixels, 6);
  EXPECT_TRUE(s.lightDetection);
  EXPECT_TRUE(s.baseDetection);

  // Fitting-core fields keep their defaults and their places between the
  // named ones.
  EXPECT_EQ(s.core01, 1.0f);
  EXPECT_EQ(s.core08, 2);
  EXPECT_EQ(s.brightPercentile, 97.5f);
  EXPECT_EQ(s.core27, 100);
  EXPECT_FALSE(s.core28);
  EXPECT_EQ(s.core31, 5000);
  EXPECT_TRUE(s.core35 && s.core36);
  EXPECT_EQ(s.core46, 95.0f);
  EXPECT_EQ(s.core50, 1e-6f);
  EXPECT_EQ(s.neutralAxisHypotheses, 2500);
  EXPECT_EQ(s.core60, 1.15f);
  EXPECT_FALSE(s.core61);
  EXPECT_LT(offsetof(FilmAnalysisSettings, core01), offsetof(FilmAnalysisSettings, referencePercentile));
  EXPECT_LT(offsetof(FilmAnalysisSettings, minDirectionCosine), offsetof(FilmAnalysisSettings, core19));
  EXPECT_LT(offsetof(FilmAnalysisSettings, core61), offsetof(FilmAnalysisSettings, aePMin));
  EXPECT_LT(offsetof(FilmAnalysisSettings, adx10Offset), offsetof(FilmAnalysisSettings, densityClipLo));
}

TEST(FilmModelRecords, Defaults) {
  const RollFilmModel model;
  EXPECT_FALSE(model.valid);
  EXPECT_EQ(model.curve.responseModelVersion, 1u);
  EXPECT_EQ(model.curve.exposureAxisHigh, 1.0f);
  EXPECT_TRUE(model.profiles.empty() && model.frameCurvesV1.empty() && model.versionText.empty());

  const RollFrameProfile profile;
  EXPECT_EQ(profile.kRegGref[1], 1.0f);
  EXPECT_EQ(profile.anchorReg, 1.0f);
  EXPECT_EQ(profile.floorShift, 0.0f);

  const PerFrameApplyParams params;
  EXPECT_EQ(params.kBase[2], 1.0f);
  EXPECT_EQ(params.anchor, 1.0f);
  EXPECT_EQ(params.adx10Scale, 590.0f);
  EXPECT_EQ(params.densityClipLo, 0.006f);
  EXPECT_EQ(params.aePMin, 95.0f);
  EXPECT_EQ(params.pairedDensityAdxV3[6], 0.0f);
  EXPECT_FALSE(IsFiniteFilmApplyParams(params.pairedDensityAdxV3));

  const RollFrameStat stat;
  EXPECT_EQ(stat.kGref[0], 1.0);
  EXPECT_EQ(stat.anchorScalar, 1.0);
  EXPECT_TRUE(stat.samples.empty());
  EXPECT_EQ(BwCalibration().valid, 0);
}

TEST(FilmModelRecords, FrameCurveReplacesTheRollCurve) {
  RollFilmModel model;
  model.curve.trainCount = 7;
  model.profiles.resize(3);
  EXPECT_EQ(FrameResponseCurve(model, 1).trainCount, 7u);
  model.frameCurvesV1.resize(3);
  model.frameCurvesV1[1] = DensityResponseCurve();
  model.frameCurvesV1[1]->trainCount = 9;
  EXPECT_EQ(FrameResponseCurve(model, 0).trainCount, 7u);
  EXPECT_EQ(FrameResponseCurve(model, 1).trainCount, 9u);
  EXPECT_EQ(FrameResponseCurve(model, 5).trainCount, 7u);
}

PairedDensityAdxParams GoodBlock() {
  PairedDensityAdxParams p{};
  for (int c = 0; c < 3; ++c) {
    p[3 + c] = 1.0f;  // span
    p[6 + c] = 1.0f;  // slope
  }
  p[15] = 0.2f;
  p[16] = 0.5f;
  p[17] = 1.0f;
  return p;
}

TEST(FilmModelRecords, PairedDensityBlockValidity) {
  struct Case {
    const char* name;
    int index;
    float value;
    bool valid;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"good block", 0, 0.0f, true},
      {"span exactly 0.08", 4, 0.08f, false},
      {"span just above 0.08", 4, 0.0801f, true},
      {"slope 0", 7, 0.0f, false},
      {"bend cancels the slope", 12, -0.5f, false},
      {"bend just short of cancelling", 12, -0.49f, true},
      {"gray level 0.42", 16, 0.42f, true},
      {"gray level 0.66", 16, 0.66f, true},
      {"gray level 0.67", 16, 0.67f, false},
      {"gray level too close to the base", 15, 0.45f, false},
      {"green remap scale 0", 17, 0.0f, false},
      {"a NaN among the corrections", 24, nan, false},
      {"an infinite offset", 9, std::numeric_limits<float>::infinity(), false},
  };
  for (const Case& c : cases) {
    PairedDensityAdxParams block = GoodBlock();
    if (c.index > 0) block[static_cast<std::size_t>(c.index)] = c.value;
    EXPECT_EQ(IsFiniteFilmApplyParams(block), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace vell
