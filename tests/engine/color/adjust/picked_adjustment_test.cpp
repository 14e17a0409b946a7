#include "engine/color/adjust/picked_adjustment.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace vell {
namespace {

// Code-domain values of the tests: pivot C + (B - C) K = 100 + 500 * 0.9 = 550.
constexpr float kScale = 500.0f;
constexpr float kAnchor = 600.0f;
constexpr float kBase = 100.0f;
constexpr float kContrast = 0.9f;
constexpr float kPivot = 550.0f;

cv::Mat GreyPatchOfLuminance(float y) {
  const float v = y / (0.27222872f + 0.67408174f + 0.053689517f);
  return cv::Mat(4, 5, CV_32FC3, cv::Scalar::all(v));
}

cv::Mat CodePatch(float r, float g, float b) {
  return cv::Mat(3, 3, CV_32FC3, cv::Scalar(r / 1023.0f, g / 1023.0f, b / 1023.0f));
}

std::optional<PickedAdjustment> Solve(int mode, const cv::Mat& patch, const FrameAdjust& current,
                                      bool densityOnly = false, float target = 700.0f) {
  return SolvePickedAdjustment(mode, patch, current, densityOnly, kScale, kAnchor, kBase, kContrast, target);
}

TEST(PickedAdjustment, ExposureBringsThePatchToEighteenPercent) {
  FrameAdjust current;
  current.contrast = 0.3f;
  const std::optional<PickedAdjustment> mid = Solve(kPickExposure, GreyPatchOfLuminance(0.045f), current);
  ASSERT_TRUE(mid.has_value());
  EXPECT_NEAR(mid->adjust.exposure, 2.0f, 1e-4f);
  EXPECT_FALSE(mid->clamped);
  EXPECT_EQ(mid->adjust.contrast, 0.3f);  // everything else is the input's

  const std::optional<PickedAdjustment> dark = Solve(kPickExposure, GreyPatchOfLuminance(0.0001f), current);
  ASSERT_TRUE(dark.has_value());
  EXPECT_EQ(dark->adjust.exposure, 4.0f);
  EXPECT_TRUE(dark->clamped);

  EXPECT_FALSE(Solve(kPickExposure, GreyPatchOfLuminance(0.0f), current).has_value());
}

TEST(PickedAdjustment, ExposureReadsThePatchThroughTheWhiteBalance) {
  FrameAdjust warm;
  warm.wbTempK = 3500.0f;
  const cv::Mat patch = GreyPatchOfLuminance(0.09f);
  const std::optional<PickedAdjustment> neutral = Solve(kPickExposure, patch, FrameAdjust{});
  const std::optional<PickedAdjustment> balanced = Solve(kPickExposure, patch, warm);
  ASSERT_TRUE(neutral && balanced);
  EXPECT_NEAR(neutral->adjust.exposure, 1.0f, 1e-4f);
  EXPECT_NE(balanced->adjust.exposure, neutral->adjust.exposure);
}

TEST(PickedAdjustment, UnusablePatchesGiveNoResult) {
  cv::Mat patch = GreyPatchOfLuminance(0.1f);  // 20 pixels
  for (int i = 0; i < 10; ++i) patch.at<cv::Vec3f>(i / 5, i % 5)[1] = NAN;
  EXPECT_TRUE(Solve(kPickExposure, patch, FrameAdjust{}).has_value());  // exactly half remain
  patch.at<cv::Vec3f>(3, 4)[0] = INFINITY;
  EXPECT_FALSE(Solve(kPickExposure, patch, FrameAdjust{}).has_value());
  EXPECT_FALSE(Solve(kPickExposure, cv::Mat(), FrameAdjust{}).has_value());
  EXPECT_FALSE(Solve(kPickExposure, cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.1)), FrameAdjust{}).has_value());
  // Code parameters that cannot define a pivot.
  const cv::Mat codes = CodePatch(500, 500, 500);
  EXPECT_FALSE(SolvePickedAdjustment(3, codes, FrameAdjust{}, false, 0.0f, kAnchor, kBase, kContrast, 700.0f));
  EXPECT_FALSE(SolvePickedAdjustment(3, codes, FrameAdjust{}, false, kScale, NAN, kBase, kContrast, 700.0f));
  EXPECT_FALSE(SolvePickedAdjustment(3, codes, FrameAdjust{}, false, kScale, kAnchor, kBase, -1.0f, 700.0f));
}

TEST(PickedAdjustment, DensityGainPutsThePatchOnTheTarget) {
  FrameAdjust current;
  current.densityGain = 0.1f;
  // Rec. 709 luminance 650: log2((700 - 550) / (650 - 550)) = log2 1.5.
  const std::optional<PickedAdjustment> gain = Solve(kPickDensityGain, CodePatch(650, 650, 650), current);
  ASSERT_TRUE(gain.has_value());
  EXPECT_NEAR(gain->adjust.densityGain, std::log2(1.5f) + 0.1f, 1e-4f);
  EXPECT_FALSE(gain->clamped);
  const std::optional<PickedAdjustment> far = Solve(kPickDensityGain, CodePatch(551, 551, 551), current);
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->adjust.densityGain, 1.0f);
  EXPECT_TRUE(far->clamped);
  EXPECT_FALSE(Solve(kPickDensityGain, CodePatch(650, 650, 650), current, false, kPivot).has_value());
  EXPECT_FALSE(Solve(kPickDensityGain, CodePatch(500, 500, 500), current).has_value());
}

TEST(PickedAdjustment, DensityBalanceMovesEachChannelToThePivot) {
  FrameAdjust current;
  current.densityMaster = 0.1f;
  current.cmy = {0.05f, -0.02f, 0.0f};
  const std::optional<PickedAdjustment> still = Solve(kPickDensityBalance, CodePatch(kPivot, kPivot, kPivot), current);
  ASSERT_TRUE(still.has_value());
  EXPECT_NEAR(still->adjust.densityMaster, 0.1f, 1e-6f);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(still->adjust.cmy[c], current.cmy[c], 1e-6f);

  // k = A * 2^0 * K = 450 codes per density: offsets +0.1, 0, -0.2.
  FrameAdjust zero;
  const cv::Mat patch = CodePatch(kPivot - 45.0f, kPivot, kPivot + 90.0f);
  const std::optional<PickedAdjustment> balance = Solve(kPickDensityBalance, patch, zero);
  ASSERT_TRUE(balance.has_value());
  const float master = (0.1f - 0.2f) / 3.0f;
  EXPECT_NEAR(balance->adjust.densityMaster, master, 1e-5f);
  EXPECT_NEAR(balance->adjust.cmy[0], 0.1f - master, 1e-5f);
  EXPECT_NEAR(balance->adjust.cmy[1], -master, 1e-5f);
  EXPECT_NEAR(balance->adjust.cmy[2], -0.2f - master, 1e-5f);
  EXPECT_FALSE(balance->clamped);

  const std::optional<PickedAdjustment> masterOnly = Solve(kPickDensityBalance, patch, current, true);
  ASSERT_TRUE(masterOnly.has_value());
  EXPECT_EQ(masterOnly->adjust.cmy, current.cmy);
  EXPECT_NEAR(masterOnly->adjust.densityMaster, 0.1f + master, 1e-5f);

  const std::optional<PickedAdjustment> clamped = Solve(kPickDensityBalance, CodePatch(0, 0, 0), zero);
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(clamped->adjust.densityMaster, 0.5f);
  EXPECT_TRUE(clamped->clamped);
}

}  // namespace
}  // namespace vell
