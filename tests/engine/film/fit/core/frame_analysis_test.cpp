#include "engine/film/fit/core/frame_analysis.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell::fit_core {
namespace {

// A 200 x 100 density image (lifted by 0.5): red 0.5 + x / 200, green twice
// that span, blue constant 1.5, so every figure can be worked out by hand.
cv::Mat Ramp() {
  cv::Mat m(100, 200, CV_64FC3);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      const double t = (x + 0.5) / 200.0;
      m.at<cv::Vec3d>(y, x) = cv::Vec3d(0.5 + t, 0.5 + 2.0 * t, 1.5);
    }
  }
  return m;
}

TEST(FrameAnalysis, GridMeansWithoutTheLiftAndTheFrameFigures) {
  CoreFitConstants k;
  k.sampleGridEdge = 20;  // cells of 10 x 10 pixels
  k.lowPercentile = 0.0;
  k.brightPercentile = 100.0;
  const RollFrameStat stat = AnalyzeFrameSamples(Ramp(), 0.5, k, {});
  ASSERT_EQ(stat.samples.type(), CV_64FC3);
  ASSERT_EQ(stat.samples.size(), cv::Size(20, 10));
  // Cell 0 holds x = 0..9: mean t = 5 / 200.
  EXPECT_NEAR(stat.samples.at<cv::Vec3d>(3, 0)[0], 0.025, 1e-12);
  EXPECT_NEAR(stat.samples.at<cv::Vec3d>(3, 0)[1], 0.05, 1e-12);
  EXPECT_NEAR(stat.samples.at<cv::Vec3d>(3, 19)[0], 0.975, 1e-12);
  EXPECT_NEAR(stat.samples.at<cv::Vec3d>(9, 19)[2], 1.0, 1e-12);
  // dMin: the least dense cell; the anchor: green's extent above it; kGref:
  // green's extent over each channel's (blue has none and keeps 1).
  EXPECT_NEAR(stat.dMin[0], 0.025, 1e-12);
  EXPECT_NEAR(stat.dMin[1], 0.05, 1e-12);
  EXPECT_NEAR(stat.dMin[2], 1.0, 1e-12);
  EXPECT_NEAR(stat.anchorScalar, 1.9, 1e-12);
  EXPECT_NEAR(stat.kGref[0], 2.0, 1e-9);
  EXPECT_DOUBLE_EQ(stat.kGref[1], 1.0);
  EXPECT_DOUBLE_EQ(stat.kGref[2], 1.0);
  EXPECT_EQ(stat.floorShift, 0.0);
}

TEST(FrameAnalysis, NonFinitePixelsAndUnusableInput) {
  cv::Mat image = Ramp();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One whole cell not finite stays NaN; a single bad pixel only drops out.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) image.at<cv::Vec3d>(y, x) = cv::Vec3d(nan, nan, nan);
  }
  image.at<cv::Vec3d>(50, 55)[1] = std::numeric_limits<double>::infinity();
  CoreFitConstants k;
  k.sampleGridEdge = 20;
  const RollFrameStat stat = AnalyzeFrameSamples(image, 0.5, k, {});
  ASSERT_FALSE(stat.samples.empty());
  EXPECT_TRUE(std::isnan(stat.samples.at<cv::Vec3d>(0, 0)[0]));
  EXPECT_TRUE(std::isfinite(stat.samples.at<cv::Vec3d>(5, 5)[1]));
  EXPECT_TRUE(std::isfinite(stat.dMin[0]) && std::isfinite(stat.anchorScalar));

  EXPECT_TRUE(AnalyzeFrameSamples(cv::Mat(), 0.0, k, {}).samples.empty());
  EXPECT_TRUE(AnalyzeFrameSamples(cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(1)), 0.0, k, {}).samples.empty());
  EXPECT_TRUE(AnalyzeFrameSamples(cv::Mat(4, 4, CV_64FC3, cv::Scalar::all(nan)), 0.0, k, {}).samples.empty());
}

TEST(FrameAnalysis, CancelledHooksStopIt) {
  EngineCallHooks hooks;
  hooks.isCancelled = [] { return true; };
  EXPECT_THROW(AnalyzeFrameSamples(Ramp(), 0.0, CoreFitConstants{}, hooks), FilmFitCancelled);
}

}  // namespace
}  // namespace vell::fit_core
