#include "engine/film/per_frame/paired_scene_exposure.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/per_frame/paired_density_adx.h"
#include "tests/engine/film/per_frame/negative_frame_fixture.h"

namespace vell {
namespace {

using testing::NegativeFrame;

const RgbSample kBase{0.25f, 0.45f, 0.65f};
const RgbSample kGamma{0.9f, 1.0f, 1.1f};

cv::Mat Ramp() {
  NegativeFrame frame(256, 192, kBase);
  frame.RampAcross(cv::Rect(0, 0, 256, 192), kBase, kGamma);
  return frame.image().clone();
}

// The paired model of the ramp as the per-frame operation hands it over,
// with an exposure that shows whether the stage replaced it.
PerFrameApplyParams PairedModel(const cv::Mat& working) {
  PerFrameApplyParams params;
  bool native = false;
  params.pairedDensityAdxV3 = FitPairedDensityAdx(working, {kBase, true}, {}, {}, {}, native);
  params.dMin = {kBase[0], kBase[1], kBase[2]};
  params.xs = {0.0f, 1.0f};
  params.kr = {1.0f, 1.0f};
  params.kb = {1.0f, 1.0f};
  params.aePMin = -7.0f;
  params.aeGain = -7.0f;
  return params;
}

TEST(PairedSceneExposure, SetsOnlyTheExposure) {
  const cv::Mat working = Ramp();
  const cv::Mat before = working.clone();
  PerFrameApplyParams params = PairedModel(working);
  ASSERT_TRUE(IsFiniteFilmApplyParams(params.pairedDensityAdxV3));
  const PerFrameApplyParams initial = params;
  EstimatePairedSceneExposure(working, FilmAnalysisSettings{}, {}, params);
  EXPECT_GT(params.aeGain, 0.0f);
  EXPECT_TRUE(std::isfinite(params.aeGain));
  EXPECT_TRUE(std::isfinite(params.aePMin));
  EXPECT_NE(params.aeGain, initial.aeGain);
  params.aePMin = initial.aePMin;
  params.aeGain = initial.aeGain;
  EXPECT_EQ(params.pairedDensityAdxV3, initial.pairedDensityAdxV3);
  EXPECT_EQ(params.dMin, initial.dMin);
  EXPECT_EQ(params.transmittanceFloor, initial.transmittanceFloor);
  EXPECT_EQ(cv::norm(working, before, cv::NORM_INF), 0.0) << "the working image is read only";
}

TEST(PairedSceneExposure, OnlyAPositiveOffsetIsAdded) {
  const cv::Mat working = Ramp();
  const auto gainWithOffset = [&](float offset) {
    PerFrameApplyParams params = PairedModel(working);
    params.transmittanceOffset = offset;
    EstimatePairedSceneExposure(working, FilmAnalysisSettings{}, {}, params);
    return params.aeGain;
  };
  const float none = gainWithOffset(0.0f);
  EXPECT_EQ(gainWithOffset(-0.2f), none);
  EXPECT_NE(gainWithOffset(0.05f), none);
}

TEST(PairedSceneExposure, NonFiniteCodesKeepTheInitialExposure) {
  const cv::Mat working = Ramp();
  PerFrameApplyParams params = PairedModel(working);
  params.pairedDensityAdxV3[paired_index::kAxisBend] = std::numeric_limits<float>::quiet_NaN();
  EstimatePairedSceneExposure(working, FilmAnalysisSettings{}, {}, params);
  EXPECT_EQ(params.aePMin, -7.0f);
  EXPECT_EQ(params.aeGain, -7.0f);
}

TEST(PairedSceneExposure, AGainOfExactlyZeroIsRejected) {
  // Both targets at the pivot: the estimate's gain is exactly 0.
  const cv::Mat working = Ramp();
  FilmAnalysisSettings settings;
  settings.aeMidTargetCode = settings.aePMin;
  settings.aeHighTargetCode = settings.aePMin;
  PerFrameApplyParams params = PairedModel(working);
  EstimatePairedSceneExposure(working, settings, {}, params);
  EXPECT_EQ(params.aePMin, -7.0f);
  EXPECT_EQ(params.aeGain, -7.0f);
  // A target just above the pivot gives a small positive gain, which is taken.
  settings.aeMidTargetCode = settings.aePMin + 1.0f;
  EstimatePairedSceneExposure(working, settings, {}, params);
  EXPECT_GT(params.aeGain, 0.0f);
  EXPECT_EQ(params.aePMin, settings.aePMin);
}

TEST(PairedSceneExposure, TheSoftFloorNeedsAPositiveRedFloor) {
  // A third of the frame holds almost no light; the floor lifts it.
  NegativeFrame frame(256, 192, kBase);
  frame.RampAcross(cv::Rect(0, 0, 256, 192), kBase, kGamma);
  frame.Transmittance(cv::Rect(170, 0, 86, 192), cv::Vec3f(2e-5f, 2e-5f, 2e-5f));
  const cv::Mat working = frame.image().clone();
  const auto gainWithBase = [&](std::array<float, 3> dMin) {
    PerFrameApplyParams params = PairedModel(Ramp());
    params.dMin = dMin;
    EstimatePairedSceneExposure(working, FilmAnalysisSettings{}, {}, params);
    return params.aeGain;
  };
  // A base 3 or more density units dense leaves no positive red floor seed
  // (10^-3.5 is below the density floor width 0.001): no channel is floored.
  const float unfloored = gainWithBase({3.5f, 3.5f, 3.5f});
  EXPECT_EQ(gainWithBase({3.5f, kBase[1], kBase[2]}), unfloored);
  EXPECT_EQ(gainWithBase({3.2f, 0.0f, 0.0f}), unfloored);
  EXPECT_NE(gainWithBase({kBase[0], kBase[1], kBase[2]}), unfloored);
}

}  // namespace
}  // namespace vell
