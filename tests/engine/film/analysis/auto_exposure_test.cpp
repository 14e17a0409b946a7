#include "engine/film/analysis/auto_exposure.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

cv::Mat Codes(int rows, int cols, double code) {
  return cv::Mat(rows, cols, CV_32FC3, cv::Scalar::all(code / 1023.0));
}

// The gain of a uniform frame at `code` with the default settings, derived
// by hand: the cap against the clip ceiling 0.99 * 1023, and the blend of
// the mid and high targets by the skew (code - 444)^3.
double UniformGain(double code) {
  const double cap = (0.99 * 1023.0 - 95.0) / (code - 95.0);
  const double skew = std::pow(code - 444.0, 3);
  const double blend = 0.8 / (1.0 + std::exp(2e-7 * skew));
  const double gain = blend * 349.0 / (code - 95.0) + (1.0 - blend) * 590.0 / (code - 95.0);
  return std::min(cap, gain);
}

TEST(FrameAutoExposure, UniformFrameAndClipCap) {
  const FilmAnalysisSettings settings;
  const AeResult uniform = EstimateFrameAutoExposure(Codes(40, 60, 270.0), settings);
  EXPECT_EQ(uniform.aePMin, 95.0);
  EXPECT_NEAR(uniform.aeGain, 2.555, 0.001);
  EXPECT_NEAR(uniform.aeGain, UniformGain(270.0), 1e-4);
  EXPECT_FALSE(uniform.grade.has_value());

  // The brightest 0.2 % at code 1013: the clip quantile lands on them and
  // caps the gain at (1012.77 - 95) / (1013 - 95).
  cv::Mat bright = Codes(100, 1000, 270.0);
  bright(cv::Rect(0, 0, 200, 1)).setTo(cv::Scalar::all(1013.0 / 1023.0));
  const AeResult capped = EstimateFrameAutoExposure(bright, settings);
  EXPECT_LE(capped.aeGain, 1.0);
  EXPECT_NEAR(capped.aeGain, (0.99 * 1023.0 - 95.0) / (1013.0 - 95.0), 1e-4);
}

TEST(FrameAutoExposure, MasksAndInvalidPixels) {
  const FilmAnalysisSettings settings;
  const cv::Mat codes = Codes(30, 30, 270.0);
  const AeResult allZero = EstimateFrameAutoExposure(codes, settings, {}, cv::Mat::zeros(30, 30, CV_8UC1));
  EXPECT_EQ(allZero.aePMin, 95.0);
  EXPECT_EQ(allZero.aeGain, 1.0);

  for (const cv::Mat& bad : {cv::Mat(cv::Mat::ones(30, 31, CV_8UC1)), cv::Mat(cv::Mat::ones(30, 30, CV_32FC1))}) {
    try {
      EstimateFrameAutoExposure(codes, settings, {}, bad);
      ADD_FAILURE() << "a bad mask was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "invalid_analysis_sample_mask");
    }
  }

  // Masked-out and non-finite pixels do not count: a frame half at 270
  // and half at 600 masked to its 270 half gives the uniform gain.
  cv::Mat split = codes.clone();
  split(cv::Rect(15, 0, 15, 30)).setTo(cv::Scalar::all(600.0 / 1023.0));
  split.at<cv::Vec3f>(3, 3)[1] = std::numeric_limits<float>::quiet_NaN();
  cv::Mat mask = cv::Mat::zeros(30, 30, CV_8UC1);
  mask(cv::Rect(0, 0, 15, 30)).setTo(1);
  EXPECT_NEAR(EstimateFrameAutoExposure(split, settings, {}, mask).aeGain, UniformGain(270.0), 1e-4);

  EngineCallHooks cancelled;
  cancelled.isCancelled = [] { return true; };
  EXPECT_THROW(EstimateFrameAutoExposure(codes, settings, cancelled), FilmFitCancelled);
}

TEST(FrameAutoExposure, EdgesWeighTheQuantiles) {
  // Left half 200, right half 350: the only gradients sit on the two
  // columns at the boundary, in equal weight, so the weighted 40 % quantile
  // is 200 and the 95 % quantile 350; the skew is their mean cube about
  // 444. The cap (against 350) is 3.6, above the blended gain of about 2.98.
  FilmAnalysisSettings settings;
  settings.aeMidQuantile = 0.4f;
  cv::Mat codes = Codes(20, 40, 200.0);
  codes(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar::all(350.0 / 1023.0));
  const double skew = 0.5 * std::pow(200.0 - 444.0, 3) + 0.5 * std::pow(350.0 - 444.0, 3);
  const double blend = 0.8 / (1.0 + std::exp(2e-7 * skew));
  const double expected = blend * 349.0 / (200.0 - 95.0) + (1.0 - blend) * 590.0 / (350.0 - 95.0);
  EXPECT_NEAR(expected, 2.98, 0.01);
  EXPECT_NEAR(EstimateFrameAutoExposure(codes, settings).aeGain, expected, 1e-4);
}

TEST(WeightedQuantile, WeightsAndFallback) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(WeightedQuantile({3.0, 1.0, 2.0}, {1.0, 1.0, 1.0}, 0.5), 2.0);
  EXPECT_EQ(WeightedQuantile({3.0, 1.0, 2.0}, {1.0, 0.0, 1.0}, 0.0), 2.0);
  EXPECT_EQ(WeightedQuantile({3.0, 1.0, 2.0}, {10.0, 1.0, 1.0}, 0.5), 3.0);
  EXPECT_EQ(WeightedQuantile({nan, 1.0}, {5.0, 1.0}, 1.0), 1.0);
  // No positive weight: the interpolated order statistic.
  EXPECT_EQ(WeightedQuantile({4.0, 1.0, 2.0, 3.0}, {0.0, 0.0, -1.0, nan}, 0.5), 2.5);
  EXPECT_EQ(WeightedQuantile({}, {}, 0.5), 0.0);
}

TEST(RollAutoExposure, HistogramsOverTheRoll) {
  const FilmAnalysisSettings settings;
  const AeResult none = EstimateRollAutoExposure(0, [](int) { return AutoExposureFrame{}; }, settings);
  EXPECT_EQ(none.aePMin, 95.0);
  EXPECT_EQ(none.aeGain, 1.0);
  EXPECT_EQ(EstimateRollAutoExposure(3, nullptr, settings).aeGain, 1.0);

  // Uniform frames at 270: one histogram bin; its centre sits within
  // 1/8192 of the range above 270.
  std::vector<int> calls(4, 0);
  const AeResult uniform = EstimateRollAutoExposure(
      4,
      [&](int i) {
        ++calls[static_cast<std::size_t>(i)];
        return AutoExposureFrame{Codes(16, 16, 270.0), {}};
      },
      settings);
  EXPECT_NEAR(uniform.aeGain, UniformGain(270.0), 1e-3);
  for (int c : calls) EXPECT_EQ(c, 3) << "the provider is asked once per frame and pass";

  // Frames that cannot be used are skipped; a bad mask throws.
  const AeResult skipped = EstimateRollAutoExposure(
      2,
      [&](int i) {
        return i == 0 ? AutoExposureFrame{cv::Mat(4, 4, CV_8UC3), {}} : AutoExposureFrame{Codes(8, 8, 270.0), {}};
      },
      settings);
  EXPECT_NEAR(skipped.aeGain, UniformGain(270.0), 1e-3);
  EXPECT_THROW(EstimateRollAutoExposure(
                   1, [](int) { return AutoExposureFrame{Codes(8, 8, 270.0), cv::Mat::ones(4, 4, CV_8UC1)}; },
                   settings),
               std::invalid_argument);
  const AeResult masked = EstimateRollAutoExposure(
      1, [](int) { return AutoExposureFrame{Codes(8, 8, 270.0), cv::Mat::zeros(8, 8, CV_8UC1)}; }, settings);
  EXPECT_EQ(masked.aeGain, 1.0);
}

TEST(RollAutoExposure, PreparedFrameMarksInvalidPixels) {
  cv::Mat codes = Codes(8, 8, 270.0);
  codes.at<cv::Vec3f>(4, 4)[2] = std::numeric_limits<float>::infinity();
  const PreparedAutoExposureFrame prepared = PrepareAutoExposureFrame({codes, {}});
  ASSERT_TRUE(prepared.ok);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool invalid = y == 4 && x == 4;
      const bool nearInvalid = std::abs(y - 4) <= 1 && std::abs(x - 4) <= 1;
      EXPECT_EQ(std::isnan(prepared.luminance.at<double>(y, x)), invalid) << y << "," << x;
      EXPECT_EQ(std::isnan(prepared.gradient.at<double>(y, x)), nearInvalid) << y << "," << x;
      // The invalid pixel was filled with the median before the gradient.
      if (!nearInvalid) {
        EXPECT_EQ(prepared.gradient.at<double>(y, x), 0.0);
      }
    }
  }
  EXPECT_FALSE(PrepareAutoExposureFrame({cv::Mat(4, 4, CV_32FC1), {}}).ok);
  EXPECT_FALSE(PrepareAutoExposureFrame({codes, cv::Mat::zeros(8, 8, CV_8UC1)}).ok);

  // Frames of different sizes in one roll.
  const AeResult mixed = EstimateRollAutoExposure(
      4, [&](int i) { return AutoExposureFrame{i % 2 ? Codes(8, 12, 270.0) : codes, {}}; }, FilmAnalysisSettings{});
  EXPECT_NEAR(mixed.aeGain, UniformGain(270.0), 1e-3);
}

TEST(RollAutoExposure, AgreesWithTheFrameEstimateOnOneFrame) {
  // A ramp with noise: the histograms lose at most a bin's width.
  cv::Mat codes(64, 64, CV_32FC3);
  cv::RNG(3).fill(codes, cv::RNG::UNIFORM, cv::Scalar::all(150.0 / 1023.0), cv::Scalar::all(800.0 / 1023.0));
  const FilmAnalysisSettings settings;
  const double frame = EstimateFrameAutoExposure(codes, settings).aeGain;
  const double roll =
      EstimateRollAutoExposure(1, [&](int) { return AutoExposureFrame{codes, {}}; }, settings).aeGain;
  EXPECT_NEAR(roll, frame, 0.01 * frame);
}

}  // namespace
}  // namespace vell
