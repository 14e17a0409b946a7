#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/analysis/analysis_samples.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/analysis/frame_crop.h"

namespace vell {
namespace {

TEST(FrameCrop, InnerAndPlainModes) {
  cv::Mat image(800, 1000, CV_32FC1);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) image.at<float>(y, x) = static_cast<float>(y * 1000 + x);
  }
  const cv::Mat inner = CropFrameByMargins(image, false, true, 10, 10, 10, 10, 0);
  EXPECT_EQ(inner.size(), cv::Size(800, 640));
  EXPECT_EQ(inner.at<float>(0, 0), 80 * 1000 + 100);
  EXPECT_EQ(CropFrameByMargins(image, false, true, 10, 10, 10, 10, 1.0f).size(), cv::Size(794, 634));
  EXPECT_EQ(CropFrameByMargins(image, false, true, 0, 0, 0, 0, 0).size(), image.size());
  EXPECT_TRUE(CropFrameByMargins(image, false, true, 0, 0, 60, 40, 0).empty());
  EXPECT_EQ(CropFrameByMargins(image, false, false, 0, 0, 60, 40, 0).size(), image.size());
  const cv::Mat plain = CropFrameByMargins(image, false, false, 10, 10, 10, 10, 0);
  EXPECT_EQ(plain.size(), cv::Size(801, 641));

  cv::Mat bright(10, 10, CV_32FC3, cv::Scalar::all(4.0));
  EXPECT_FLOAT_EQ(CropFrameByMargins(bright, true, true, 0, 0, 0, 0, 0).at<cv::Vec3f>(0, 0)[0], 1.0f);
  cv::Mat dim(10, 10, CV_32FC3, cv::Scalar::all(0.8));
  EXPECT_FLOAT_EQ(CropFrameByMargins(dim, true, true, 0, 0, 0, 0, 0).at<cv::Vec3f>(0, 0)[0], 0.8f);
}

TEST(FilmResponseApply, CurveLookupAndCodes) {
  const std::vector<float> knots{0.0f, 1.0f, 2.0f, 3.0f};
  const std::vector<float> values{0.0f, 2.0f, 4.0f, 6.0f};
  EXPECT_DOUBLE_EQ(LookupResponseCurve(knots, values, 1.5), 3.0);
  EXPECT_NEAR(LookupResponseCurve(knots, values, -1.0), -2.0, 1e-12);
  EXPECT_NEAR(LookupResponseCurve(knots, values, 4.0), 8.0, 1e-12);
  EXPECT_DOUBLE_EQ(LookupResponseCurve({}, {}, 0.7), 0.7);
  EXPECT_DOUBLE_EQ(LookupResponseCurve({1.0f}, {5.0f}, 0.7), 5.0);

  DensityResponseCurve curve;
  curve.exposureAxisLow = 0.0f;
  curve.exposureAxisHigh = 1.0f;
  RollFrameProfile profile;
  cv::Mat density(1, 2, CV_32FC3);
  density.at<cv::Vec3f>(0, 0) = cv::Vec3f(0, 0, 0);
  density.at<cv::Vec3f>(0, 1) = cv::Vec3f(1, 1, 1);
  const cv::Mat codes = ApplyFilmResponseCpu(density, profile, curve, FilmAnalysisSettings());
  EXPECT_NEAR(codes.at<cv::Vec3f>(0, 0)[0], 95.0f / 1023.0f, 1e-7);
  EXPECT_NEAR(codes.at<cv::Vec3f>(0, 1)[2], 685.0f / 1023.0f, 1e-7);
  curve.exposureAxisHigh = curve.exposureAxisLow;
  EXPECT_TRUE(std::isfinite(ApplyFilmResponseCpu(density, profile, curve, FilmAnalysisSettings()).at<cv::Vec3f>(0, 1)[0]));
}

TEST(AnalysisSamples, SpecksNonFiniteAndLift) {
  cv::Mat transmittance(20, 20, CV_32FC3, cv::Scalar::all(0.1));
  cv::RNG(2).fill(transmittance, cv::RNG::UNIFORM, cv::Scalar::all(0.099), cv::Scalar::all(0.101));
  transmittance.at<cv::Vec3f>(10, 10) = cv::Vec3f(0.9f, 0.9f, 0.9f);  // a clear speck
  const cv::Mat density = SelectReliableAnalysisSamples(transmittance);
  ASSERT_EQ(density.type(), CV_64FC3);
  const AnalysisSampleAdmission admission = CollectAnalysisSamples(density);
  EXPECT_EQ(admission.outlierCount, 1u);
  EXPECT_EQ(admission.nonFiniteCount, 0u);
  EXPECT_EQ(cv::countNonZero(admission.mask), 400 - 9);
  EXPECT_NEAR(admission.repaired.at<cv::Vec3d>(10, 10)[0], 1.0, 0.01);

  // A speck two pixels from the border is kept; a large clear area too.
  cv::Mat edge = transmittance.clone();
  edge.at<cv::Vec3f>(10, 10) = cv::Vec3f(0.1f, 0.1f, 0.1f);
  edge.at<cv::Vec3f>(1, 10) = cv::Vec3f(0.9f, 0.9f, 0.9f);
  edge(cv::Rect(5, 5, 3, 2)).setTo(cv::Scalar::all(0.9));
  EXPECT_EQ(CollectAnalysisSamples(SelectReliableAnalysisSamples(edge)).outlierCount, 0u);

  cv::Mat nan(6, 6, CV_32FC3, cv::Scalar::all(std::numeric_limits<float>::quiet_NaN()));
  const AnalysisSampleAdmission none = CollectAnalysisSamples(SelectReliableAnalysisSamples(nan));
  EXPECT_EQ(none.nonFiniteCount, 36u);
  EXPECT_EQ(none.repaired.at<cv::Vec3d>(0, 0)[1], 0.0);
  double lift = 0.0;
  EXPECT_THROW(SelectReliableAnalysisSamples(nan, &lift), std::invalid_argument);

  cv::Mat clear(6, 6, CV_32FC3, cv::Scalar::all(2.0));  // density below 0
  const cv::Mat lifted = SelectReliableAnalysisSamples(clear, &lift);
  EXPECT_NEAR(lift, std::log10(2.0), 1e-6);
  EXPECT_NEAR(lifted.at<cv::Vec3d>(0, 0)[0], 0.0, 1e-9);
}

}  // namespace
}  // namespace vell
