// The scoring chain: the scene's own ACEScg scores zero (the chain is
// sound), an exposure error does not count, a colour cast does, by the
// amount worked out by hand, and the naive conversion of a decoded roll is
// scored on every frame.
#include "tests/support/engine/film_sim/conversion_scoring.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/analysis/frame_crop.h"
#include "engine/input/input_decode.h"
#include "tests/support/temporary_folder.h"

namespace vell::testing::film_sim {
namespace {

RollSpec Bracket(const FilmStock& stock) {
  RollSpec spec;
  spec.stock = stock;
  spec.width = 240;
  spec.height = 160;
  spec.frames = ExposureBracket();
  spec.frames[1].variant = 1;  // a warmer taking light
  return spec;
}

TEST(FilmSimConversionScoring, TheScenesOwnColoursScoreZero) {
  const RollSpec spec = Bracket(AmberStock());
  std::vector<FrameScore> scores;
  for (int frame = 0; frame < 2; ++frame) {
    const FrameTruth truth = DescribeFrame(spec, frame);
    // Any exposure: the normalisation takes it out.
    const cv::Mat scene = RenderSceneAcesCg(spec, frame, 512, 341) * (frame == 0 ? 0.37 : 2.5);
    scores.push_back(ScorePositive(scene, truth));
    ASSERT_TRUE(scores.back().ok) << scores.back().reason;
    EXPECT_NEAR(scores.back().exposureScale, frame == 0 ? 1.0 / 0.37 : 1.0 / 2.5, 1e-4);
  }
  const RollFigures f = SummariseRoll(scores);
  EXPECT_EQ(f.frames, 2);
  EXPECT_LE(f.chartMean, 0.1);
  EXPECT_LE(f.chartP90, 0.1);
  EXPECT_LE(f.rampChromaMean, 0.1);
  EXPECT_LE(f.hueWorst, 0.1);
  EXPECT_LE(f.rampLightnessErrorMean, 0.1);
  EXPECT_LE(f.midGreyASpread, 0.1);
  // The hue sweep reaches its lightness and chroma.
  const FrameTruth truth = DescribeFrame(spec, 0);
  for (const PatchTruth& p : truth.patches) {
    if (p.kind != PatchKind::kHue) continue;
    EXPECT_NEAR(p.labD50[0], kHueSweepLightness, 0.05) << p.name;
    EXPECT_NEAR(Chroma(p.labD50), kHueSweepChroma, 0.05) << p.name;
  }
}

TEST(FilmSimConversionScoring, ACastCountsAndExposureDoesNot) {
  const RollSpec spec = Bracket(CoralStock());
  const FrameTruth truth = DescribeFrame(spec, 2);
  std::vector<Vec3> patches;
  for (const PatchTruth& p : truth.patches) patches.push_back(p.acesCg);
  // A neutral cast of +2 % red in ACEScg: the mid-grey moves by the Lab
  // difference of (0.18 * 1.02, 0.18, 0.18) against (0.18, 0.18, 0.18),
  // worked out through the same XYZ and Lab definitions.
  std::vector<Vec3> cast = patches;
  for (Vec3& v : cast) v[0] *= 1.02;
  const FrameScore s = ScoreFrame(cast, truth);
  ASSERT_TRUE(s.ok);
  const Vec3 grey = AcesCgToLabD50({0.18 * 1.02, 0.18, 0.18});
  const Vec3 reference = AcesCgToLabD50({0.18, 0.18, 0.18});
  const double scale = 0.18 / AcesCgLuminance({0.18 * 1.02, 0.18, 0.18});
  const Vec3 scaled = AcesCgToLabD50({0.18 * 1.02 * scale, 0.18 * scale, 0.18 * scale});
  EXPECT_NEAR(s.midGreyA, scaled[1], 1e-9);
  EXPECT_GT(s.midGreyA, 0.5);
  EXPECT_GT(grey[1], reference[1]);
  EXPECT_NEAR(s.chartDeltaE[kMidGreyPatch], DeltaE2000({reference[0], scaled[1], scaled[2]}, reference), 1e-9);
  // A mid-grey that is not positive cannot be scored.
  std::vector<Vec3> dark = patches;
  dark[kMidGreyPatch] = {0.0, 0.0, 0.0};
  EXPECT_EQ(ScoreFrame(dark, truth).reason, "mid_grey_not_positive");
  dark[kMidGreyPatch] = {std::numeric_limits<double>::quiet_NaN(), 0.1, 0.1};
  EXPECT_FALSE(ScoreFrame(dark, truth).ok);
  EXPECT_EQ(ScoreFrame({}, truth).reason, "patch_count_mismatch");
}

TEST(FilmSimConversionScoring, QuantilesInterpolateBetweenOrderStatistics) {
  EXPECT_DOUBLE_EQ(Quantile({4.0, 1.0, 3.0, 2.0}, 0.5), 2.5);
  EXPECT_DOUBLE_EQ(Quantile({4.0, 1.0, 3.0, 2.0}, 0.9), 3.7);
  EXPECT_DOUBLE_EQ(Quantile({5.0}, 0.9), 5.0);
  EXPECT_DOUBLE_EQ(Quantile({}, 0.9), 0.0);
}

// The naive conversion of decoded negatives: a regression line for every
// stock, with figures far from the scene's zeros but finite on every frame.
TEST(FilmSimConversionScoring, TheNaiveConversionOfADecodedRollIsScoredOnEveryFrame) {
  TemporaryFolder folder("vell-naive");
  for (const FilmStock& stock : {AmberStock(), SilverStock()}) {
    RollSpec spec = Bracket(stock);
    spec.frames.resize(3);
    RollTruth truth;
    std::string error;
    ASSERT_TRUE(WriteNegativeRoll(spec, folder.path() / stock.name, &truth, &error)) << error;
    std::vector<FrameScore> scores;
    for (const FrameTruth& f : truth.frames) {
      const cv::Mat decoded = DecodeInputImage(folder.path() / stock.name / f.file, nullptr, 0, false, nullptr,
                                               nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr)
                                  .image;
      ASSERT_FALSE(decoded.empty());
      const cv::Mat crop =
          CropFrameByMargins(decoded, true, true, f.crop.top, f.crop.bottom, f.crop.left, f.crop.right, 0.0f);
      scores.push_back(ScorePositive(NaiveConversion(FitAnalysisImage(crop, 512, 512)), f));
      EXPECT_TRUE(scores.back().ok) << stock.name << " " << f.file << ": " << scores.back().reason;
    }
    const RollFigures figures = SummariseRoll(scores);
    EXPECT_EQ(figures.frames, 3) << stock.name;
    EXPECT_TRUE(std::isfinite(figures.chartMean)) << stock.name;
    EXPECT_GT(figures.rampLightnessErrorMean, 0.5) << stock.name;
    if (stock.monochrome) {
      // A black-and-white negative stays neutral.
      EXPECT_LT(figures.rampChromaMean, 3.0) << stock.name;
    } else {
      EXPECT_GT(figures.chartMean, 1.0) << stock.name;
    }
  }
}

}  // namespace
}  // namespace vell::testing::film_sim
