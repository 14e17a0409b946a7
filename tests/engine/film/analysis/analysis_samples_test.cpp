#include "engine/film/analysis/analysis_samples.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A slightly noisy frame of transmittance 0.1 (density 1).
cv::Mat NoisyFrame(int rows, int cols) {
  cv::Mat transmittance(rows, cols, CV_32FC3);
  cv::RNG(5).fill(transmittance, cv::RNG::UNIFORM, cv::Scalar::all(0.099), cv::Scalar::all(0.101));
  return transmittance;
}

TEST(AnalysisSampleAdmission, CancellationAtTheStartAndEvery32Rows) {
  const cv::Mat density = SelectReliableAnalysisSamples(NoisyFrame(100, 8));
  std::atomic<int> asks(0);
  EngineCallHooks counting;
  counting.isCancelled = [&] { return ++asks, false; };
  CollectAnalysisSamples(density, counting);
  // Two asks per test: at the start and rows 0, 32, 64 and 96 of the scan.
  EXPECT_GE(asks.load(), 2 * 5);

  // Cancelled after the start: the scan stops at its next stride.
  int rowsSeen = 0;
  EngineCallHooks cancelling;
  cancelling.isCancelled = [&] { return ++rowsSeen > 2; };
  EXPECT_THROW(CollectAnalysisSamples(density, cancelling), FilmFitCancelled);
  EXPECT_EQ(rowsSeen, 3);

  EngineCallHooks refused;
  refused.mayContinue = [] { return false; };
  EXPECT_THROW(CollectAnalysisSamples(density, refused), FilmFitCancelled);
  double lift = 0.0;
  EXPECT_THROW(SelectReliableAnalysisSamples(NoisyFrame(4, 4), &lift, refused), FilmFitCancelled);
}

TEST(AnalysisSampleAdmission, StageIsTimedOnEveryExit) {
  std::vector<std::string> stages;
  std::vector<int> indices;
  EngineCallHooks hooks;
  hooks.onStageTimed = [&](const char* stage, int index, double ms) {
    stages.push_back(stage);
    indices.push_back(index);
    EXPECT_GE(ms, 0.0);
  };
  CollectAnalysisSamples(SelectReliableAnalysisSamples(NoisyFrame(10, 10)), hooks);
  hooks.isCancelled = [] { return true; };
  EXPECT_THROW(CollectAnalysisSamples(SelectReliableAnalysisSamples(NoisyFrame(10, 10)), hooks), FilmFitCancelled);
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0], "analysis_sample_admission");
  EXPECT_EQ(stages[1], "analysis_sample_admission");
  EXPECT_EQ(indices[0], -1);
}

TEST(AnalysisSampleAdmission, SpeckShapesAndSmallImages) {
  struct Case {
    const char* name;
    int rows, cols;
    std::vector<cv::Point> clear;  // pixels of transmittance 0.9
    std::vector<cv::Point> nan;
    unsigned outliers;
  };
  const Case cases[] = {
      {"1-pixel speck", 20, 20, {{10, 10}}, {}, 1},
      {"2x2 speck", 20, 20, {{10, 10}, {11, 10}, {10, 11}, {11, 11}}, {}, 4},
      {"5-pixel spot", 20, 20, {{10, 10}, {11, 10}, {12, 10}, {10, 11}, {11, 11}}, {}, 0},
      {"4 pixels in a line of 4", 20, 20, {{8, 10}, {9, 10}, {10, 10}, {11, 10}}, {}, 0},
      {"speck 1 pixel from the border", 20, 20, {{1, 10}}, {}, 0},
      {"speck 2 pixels from the border", 20, 20, {{2, 10}}, {}, 1},
      // 5 x 5 with one NaN: 24 finite pixels, no speck detection.
      {"24 finite pixels", 5, 5, {{2, 2}}, {{0, 0}}, 0},
      {"4 rows", 4, 30, {{15, 2}}, {}, 0},
  };
  for (const Case& c : cases) {
    cv::Mat transmittance = NoisyFrame(c.rows, c.cols);
    for (const cv::Point& p : c.clear) transmittance.at<cv::Vec3f>(p) = cv::Vec3f(0.9f, 0.9f, 0.9f);
    for (const cv::Point& p : c.nan) transmittance.at<cv::Vec3f>(p) = cv::Vec3f(kNaNf, 0.1f, 0.1f);
    const AnalysisSampleAdmission admission = CollectAnalysisSamples(SelectReliableAnalysisSamples(transmittance));
    EXPECT_EQ(admission.outlierCount, c.outliers) << c.name;
    EXPECT_EQ(admission.nonFiniteCount, c.nan.size()) << c.name;
  }
}

TEST(AnalysisSampleAdmission, SpeckRepairTakesTheMedianOfAdmittedNeighbours) {
  // A uniform frame with one clear pixel: the 3x3 hole is filled from the
  // admitted pixels of each 5x5 window, all at the frame's density.
  cv::Mat transmittance(20, 20, CV_32FC3, cv::Scalar::all(0.1));
  transmittance.at<cv::Vec3f>(10, 10) = cv::Vec3f(0.9f, 0.9f, 0.9f);
  const cv::Mat density = SelectReliableAnalysisSamples(transmittance);
  const AnalysisSampleAdmission admission = CollectAnalysisSamples(density);
  ASSERT_EQ(admission.outlierCount, 1u);
  EXPECT_EQ(cv::countNonZero(admission.mask), 400 - 9);
  for (int y = 9; y <= 11; ++y) {
    for (int x = 9; x <= 11; ++x) {
      EXPECT_EQ(admission.mask.at<std::uint8_t>(y, x), 0);
      EXPECT_NEAR(admission.repaired.at<cv::Vec3d>(y, x)[1], density.at<cv::Vec3d>(0, 0)[1], 1e-12);
    }
  }
  // The input is untouched.
  EXPECT_LT(density.at<cv::Vec3d>(10, 10)[0], 0.1);
}

TEST(PostCcmEstimate, FrameQuantileShiftAndCounters) {
  // Pixel minima -0.02, -0.01, 0, 0.03 and one NaN pixel.
  cv::Mat image(1, 5, CV_32FC3);
  image.at<cv::Vec3f>(0, 0) = cv::Vec3f(-0.02f, 0.5f, 0.5f);
  image.at<cv::Vec3f>(0, 1) = cv::Vec3f(0.5f, -0.01f, -0.005f);
  image.at<cv::Vec3f>(0, 2) = cv::Vec3f(0.0f, 0.2f, 0.1f);
  image.at<cv::Vec3f>(0, 3) = cv::Vec3f(0.03f, 0.2f, 0.1f);
  image.at<cv::Vec3f>(0, 4) = cv::Vec3f(kNaNf, 0.2f, 0.1f);

  const PostCcmQuantileEstimate lowest = EstimatePostCcmPixelMinShift(image, 0.0, 1e-6f);
  EXPECT_EQ(lowest.valid, 1);
  EXPECT_EQ(lowest.method, "post_ccm_pixel_min_linear_quantile_v1");
  EXPECT_FLOAT_EQ(lowest.quantileValue, -0.02f);
  EXPECT_FLOAT_EQ(lowest.shift, 1e-6f + 0.02f);
  EXPECT_EQ(lowest.totalPixels, 5u);
  EXPECT_EQ(lowest.finitePixels, 4u);
  EXPECT_EQ(lowest.nonFinitePixels, 1u);
  EXPECT_EQ(lowest.pixelsBelowTarget, 3u);
  EXPECT_EQ(lowest.negativeChannels, 3u);
  EXPECT_EQ(lowest.pixelsBelowTargetAfterShift, 0u);
  EXPECT_EQ(lowest.negativeChannelsAfterShift, 0u);
  EXPECT_EQ(lowest.evaluatedAfterShift, 1);

  // q = 100: the largest minimum, above the target: no shift.
  const PostCcmQuantileEstimate highest = EstimatePostCcmPixelMinShift(image, 100.0, 1e-6f);
  EXPECT_FLOAT_EQ(highest.quantileValue, 0.03f);
  EXPECT_EQ(highest.shift, 0.0f);
  EXPECT_EQ(highest.pixelsBelowTargetAfterShift, 3u);
  // q = 50 between -0.01 and 0 at position 1.5.
  EXPECT_NEAR(EstimatePostCcmPixelMinShift(image, 50.0, -0.001f).quantileValue, -0.005f, 1e-7);

  // Invalid arguments and images.
  EXPECT_EQ(EstimatePostCcmPixelMinShift(image, 100.5, 0.0f).valid, 0);
  EXPECT_EQ(EstimatePostCcmPixelMinShift(image, std::nan(""), 0.0f).valid, 0);
  EXPECT_EQ(EstimatePostCcmPixelMinShift(image, 5.0, kNaNf).valid, 0);
  EXPECT_EQ(EstimatePostCcmPixelMinShift(cv::Mat(2, 2, CV_32FC1, cv::Scalar(0)), 5.0, 0.0f).valid, 0);
  const PostCcmQuantileEstimate partly = EstimatePostCcmPixelMinShift(std::vector<cv::Mat>{image, cv::Mat()}, 5.0, 0.0f);
  EXPECT_EQ(partly.valid, 0);
  EXPECT_EQ(partly.totalPixels, 5u) << "counters already summed stay";
}

TEST(PostCcmEstimate, RollAggregate) {
  PostCcmQuantileEstimate a;
  a.valid = 1;
  a.target = 1e-6f;
  a.shift = 0.001f;
  a.totalPixels = 10;
  a.negativeChannels = 2;
  PostCcmQuantileEstimate b = a;
  b.shift = 0.003f;
  PostCcmQuantileEstimate c = a;
  c.shift = 0.0f;

  // Shifts 0, 0.001, 0.003: 90th percentile at 1.8 -> 0.001 + 0.8 * 0.002.
  const PostCcmQuantileEstimate roll = AggregatePostCcmFrameShifts({a, b, c}, 90.0);
  EXPECT_EQ(roll.valid, 1);
  EXPECT_EQ(roll.method, "post_ccm_frame_delta_linear_quantile_v1");
  EXPECT_NEAR(roll.shift, 0.0026f, 1e-7);
  EXPECT_EQ(roll.quantileValue, roll.shift);
  EXPECT_EQ(roll.target, 1e-6f);
  EXPECT_EQ(roll.totalPixels, 30u);
  EXPECT_EQ(roll.negativeChannels, 6u);
  EXPECT_EQ(roll.evaluatedAfterShift, 0);

  PostCcmQuantileEstimate otherTarget = a;
  otherTarget.target = -0.001f;
  EXPECT_EQ(AggregatePostCcmFrameShifts({a, otherTarget}, 90.0).valid, 0);
  PostCcmQuantileEstimate invalid = a;
  invalid.valid = 0;
  EXPECT_EQ(AggregatePostCcmFrameShifts({a, invalid}, 90.0).valid, 0);
  EXPECT_EQ(AggregatePostCcmFrameShifts({}, 90.0).valid, 0);
  EXPECT_EQ(AggregatePostCcmFrameShifts({a}, -1.0).valid, 0);
}

}  // namespace
}  // namespace vell
