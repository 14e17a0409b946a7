#include "engine/film/per_frame/per_frame_gray_axis.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "tests/engine/film/per_frame/negative_frame_fixture.h"

namespace vell {
namespace {

using testing::NegativeFrame;

// A neutral exposure ramp: density base + gamma e, e from 0 to 1 across.
const RgbSample kBase{0.25f, 0.45f, 0.65f};
const RgbSample kGamma{0.9f, 1.0f, 1.1f};

cv::Mat Ramp() {
  NegativeFrame frame(256, 192, kBase);
  frame.RampAcross(cv::Rect(0, 0, 256, 192), kBase, kGamma);
  return frame.image().clone();
}

// A core-fitted model whose density is measured from the film base.
PerFrameApplyParams CoreModel() {
  PerFrameApplyParams params;
  params.dMin = {kBase[0], kBase[1], kBase[2]};
  return params;
}

TEST(PerFrameGrayAxis, NeutralRampGivesTheIdentityAxis) {
  const GrayAxisParams axis = FitPerFrameGrayAxis(Ramp(), CoreModel(), {});
  // log10 T = -(base + gamma e) over 256 columns of 192 equal samples,
  // e = column / 255: the 0.01 quantile (position 491.5 of 49,152) lies in
  // column 253 from the dense end, the 0.99 quantile in column 2.
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(axis[c], -(kBase[c] + kGamma[c] * 253.0f / 255.0f), 1e-4f) << c;
    EXPECT_NEAR(axis[3 + c], kGamma[c] * 251.0f / 255.0f, 1e-4f) << c;
    EXPECT_NEAR(axis[6 + c], 1.0f, 1e-3f) << c;
    EXPECT_NEAR(axis[9 + c], 0.0f, 1e-3f) << c;
    EXPECT_EQ(axis[12 + c], 0.0f) << c;
  }
  // Green density above the base is e: its 0.995 quantile lies in column
  // 254; per normalised log unit the density spans the green log span,
  // 251 / 255.
  EXPECT_NEAR(axis[15], 254.0f / 255.0f, 1e-3f);
  EXPECT_NEAR(axis[16], 251.0f / 255.0f, 1e-3f);
  EXPECT_GT(axis[17], 0.001f);
  EXPECT_LT(axis[17], 1.0f);
}

TEST(PerFrameGrayAxis, ShortagesGiveNoAxis) {
  const GrayAxisParams none{};
  // 60 % of the columns have no blue light at all: over 1,024 samples, but
  // fewer than half the grid positions.
  NegativeFrame dark(256, 192, kBase);
  dark.RampAcross(cv::Rect(0, 0, 256, 192), kBase, kGamma);
  dark.Transmittance(cv::Rect(0, 0, 154, 192), cv::Vec3f(0.5f, 0.5f, 0.0f));
  PerFrameApplyParams noGain = CoreModel();
  noGain.aeGain = 0.0f;
  PerFrameApplyParams noScale = CoreModel();
  noScale.adx10Scale = -590.0f;
  struct Case {
    const char* name;
    cv::Mat image;
    PerFrameApplyParams params;
  };
  const Case cases[] = {
      {"empty", cv::Mat(), CoreModel()},
      {"one channel", cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.5)), CoreModel()},
      {"gain 0", Ramp(), noGain},
      {"negative code scale", Ramp(), noScale},
      {"fewer than half the grid", dark.image(), CoreModel()},
      {"flat frame", NegativeFrame(256, 192, kBase).image(), CoreModel()},
      {"too few samples", NegativeFrame(31, 33, kBase).image(), CoreModel()},
  };
  for (const Case& c : cases) EXPECT_EQ(FitPerFrameGrayAxis(c.image, c.params, {}), none) << c.name;
}

TEST(PerFrameGrayAxis, CancellationStopsTheStageAndItIsStillTimed) {
  std::vector<std::string> stages;
  EngineCallHooks hooks;
  hooks.isCancelled = [] { return true; };
  hooks.onStageTimed = [&](const char* stage, int index, double) {
    if (index == -1) stages.emplace_back(stage);
  };
  EXPECT_THROW(FitPerFrameGrayAxis(Ramp(), CoreModel(), hooks), FilmFitCancelled);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back(), "per_frame_gray_axis");
}

TEST(PerFrameGrayAxis, ConfidenceOfACleanNeutralRamp) {
  // Far from the noise floor the smooth floor leaves the ranges as they
  // are (m = 0, S = 0), every grid position gives a sample (R = 0) and all
  // checkerboard halves are the same ramp (c = 0): the weight is the bins'
  // term alone. Each bin holds the 50 columns whose normalised green,
  // (253 - column) / 251, falls in its band: 9,600 samples, of which the
  // nearest 30 % (2,880) are kept, weight 2880 / (2880 + 256).
  const GrayAxisParams axis = FitPerFrameGrayAxis(Ramp(), CoreModel(), {});
  const double w = 2880.0 / 3136.0;
  EXPECT_NEAR(axis[17], w * w / (w * w + (1.0 - w) * (1.0 - w)), 1e-5);
}

TEST(PerFrameGrayAxis, ADegenerateCheckerboardSplitLowersTheWeight) {
  // The ramp shows only in the odd squares of the unshifted checkerboard;
  // the even squares are flat mid-gray, so that split's even half has no
  // span (c = 1: Cc = 1 / 4 / 0.0144, Cc^2 = 301.4) while the shifted splits
  // still see one neutral ramp.
  NegativeFrame frame(256, 192, kBase);
  frame.RampAcross(cv::Rect(0, 0, 256, 192), kBase, kGamma);
  const RgbSample mid{kBase[0] + 0.5f * kGamma[0], kBase[1] + 0.5f * kGamma[1], kBase[2] + 0.5f * kGamma[2]};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 8; ++j) {
      if ((i + j) % 2 == 0) frame.Fill(cv::Rect(32 * j, 32 * i, 32, 32), mid);
    }
  }
  const GrayAxisParams axis = FitPerFrameGrayAxis(frame.image(), CoreModel(), {});
  EXPECT_GT(axis[17], 0.001f);
  EXPECT_LT(axis[17], 1.0f / 302.4f);
}

TEST(PerFrameGrayAxis, ACheckerboardHalfNeedsAHundredAndTwentyEightSamples) {
  // 36 columns by 32 rows: the odd half of the unshifted checkerboard is
  // columns 32 to 35, 128 samples; every other half holds more than 500.
  NegativeFrame frame(36, 32, kBase);
  frame.RampAcross(cv::Rect(0, 0, 36, 32), kBase, kGamma);
  EXPECT_GT(FitPerFrameGrayAxis(frame.image(), CoreModel(), {})[17], 0.0f);
  frame.Transmittance(cv::Rect(34, 17, 1, 1), cv::Vec3f(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(FitPerFrameGrayAxis(frame.image(), CoreModel(), {}), GrayAxisParams{});
}

TEST(PerFrameGrayAxis, BinsExactlyTheLeastSeparationApartAreAccepted) {
  GrayBin lo;
  lo.centroid = {0.01f, 0.0f, 0.02f};
  lo.weight = 0.5f;
  GrayBin hi = lo;
  hi.centroid[1] = 0.08f;
  EXPECT_TRUE(GrayBinsSeparated(lo, hi));
  hi.centroid[1] = std::nextafter(0.08f, 0.0f);
  EXPECT_FALSE(GrayBinsSeparated(lo, hi));
  hi.centroid[1] = 0.3f;
  hi.weight = 0.0f;
  EXPECT_FALSE(GrayBinsSeparated(lo, hi));
}

}  // namespace
}  // namespace vell
