#include "engine/film/per_frame/per_frame_gray_axis.h"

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

}  // namespace
}  // namespace vell
