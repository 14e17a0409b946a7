#include "engine/color/adjust/white_balance_estimate.h"

#include "engine/color/aces_color.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace vell {
namespace {

// The colour that the white balance (T, tint) turns into grey.
std::array<float, 3> NeutralFor(float T, float tint) {
  const Matrix3f W = BuildWhiteBalanceMatrix(5500.0f, T, tint);
  cv::Matx33d m;
  for (int i = 0; i < 9; ++i) m.val[i] = W[i];
  const cv::Vec3d n = m.inv() * cv::Vec3d(0.4, 0.4, 0.4);
  return {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
}

TEST(WhiteBalanceRoundTrip, TemperatureTintMatrixEstimate) {
  struct Case {
    float T, tint;
  };
  for (Case c : {Case{5500.0f, 0.0f}, Case{3200.0f, 0.0f}, Case{4300.0f, 25.0f}, Case{6500.0f, -10.0f},
                 Case{9000.0f, 40.0f}, Case{2600.0f, -60.0f}}) {
    const WhiteBalanceSolution s = SolveWhiteBalanceFromNeutral(NeutralFor(c.T, c.tint));
    ASSERT_EQ(s.ok, 1);
    EXPECT_NEAR(s.temperatureK, c.T, c.T * 0.004f) << c.T << "/" << c.tint;
    EXPECT_NEAR(s.tint, c.tint, 0.5f) << c.T << "/" << c.tint;
    EXPECT_LT(s.residual, 2e-3f);
    EXPECT_EQ(s.atSearchLimit, 0);
  }
  // (1, 1, 1) solves to about 5500 K and no tint.
  const WhiteBalanceSolution grey = SolveWhiteBalanceFromNeutral({1.0f, 1.0f, 1.0f});
  EXPECT_NEAR(grey.temperatureK, 5500.0f, 20.0f);
  EXPECT_NEAR(grey.tint, 0.0f, 0.5f);
  EXPECT_LT(grey.residual, 1e-3f);
  // Only a white balance outside the range would do: the solution sits on
  // the edge and says so.
  const WhiteBalanceSolution edge = SolveWhiteBalanceFromNeutral(NeutralFor(1500.0f, 0.0f));
  EXPECT_EQ(edge.ok, 1);
  EXPECT_EQ(edge.atSearchLimit, 1);
  // Unusable neutrals.
  EXPECT_EQ(SolveWhiteBalanceFromNeutral({0.0f, 1.0f, 1.0f}).ok, 0);
  EXPECT_EQ(SolveWhiteBalanceFromNeutral({NAN, 1.0f, 1.0f}).temperatureK, 5500.0f);
}

TEST(NeutralEstimate, StatusesAndMedian) {
  struct Case {
    const char* name;
    cv::Mat patch;
    int status;
  };
  cv::Mat clippedAndNan(16, 16, CV_32FC3, cv::Scalar(0.2, 0.3, 0.4));
  clippedAndNan.at<cv::Vec3f>(1, 1)[0] = 65000.0f;
  cv::Mat clipped = clippedAndNan.clone();
  clippedAndNan.at<cv::Vec3f>(9, 9)[2] = NAN;
  cv::Mat sparse(16, 16, CV_32FC3, cv::Scalar(0, 0, 0));
  sparse(cv::Rect(0, 0, 16, 3)).setTo(cv::Scalar(0.2, 0.2, 0.2));  // 48 of 256 valid
  const Case cases[] = {
      {"empty", cv::Mat(), 1},
      {"wrong type", cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), 1},
      {"one pixel", cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.2, 0.2, 0.2)), 5},
      {"clipped", clipped, 3},
      {"nan wins over clipped", clippedAndNan, 2},
      {"all black", cv::Mat(8, 8, CV_32FC3, cv::Scalar(0, 0, 0)), 4},
      {"under a quarter valid", sparse, 5},
      {"4x4 valid", cv::Mat(4, 4, CV_32FC3, cv::Scalar(0.2, 0.3, 0.4)), 0},
  };
  for (const Case& c : cases) {
    const NeutralEstimate e = EstimateNeutralFromBlocks(c.patch);
    EXPECT_EQ(e.status, c.status) << c.name;
    EXPECT_EQ(e.ok, c.status == 0 ? 1 : 0) << c.name;
  }
  EXPECT_EQ(NeutralEstimateStatusName(5), "insufficient_support");
  EXPECT_EQ(NeutralEstimateStatusName(42), "unknown");

  // Odd blocks do not move the median; geometric mean inside a block.
  cv::Mat patch(24, 24, CV_32FC3, cv::Scalar(0.2, 0.3, 0.4));
  patch(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(5.0, 0.01, 0.01));
  patch.at<cv::Vec3f>(20, 20) = cv::Vec3f(0.8f, 0.3f, 0.4f);
  const NeutralEstimate e = EstimateNeutralFromBlocks(patch);
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.blockCount, 9);
  EXPECT_EQ(e.validPixels, 576);
  EXPECT_NEAR(e.neutral[0], 0.2f, 1e-5f);
  EXPECT_NEAR(e.neutral[1], 0.3f, 1e-5f);
}

}  // namespace
}  // namespace vell
