#include "engine/input/sources/working_image_measures.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/sources/frame_source_context.h"

namespace vell {
namespace {

TEST(WorkingImageMeasures, PeakSkipsNaNAndSeesInfinity) {
  cv::Mat img(2, 2, CV_32FC3, cv::Scalar(0.2, 0.8, 0.4));
  img.at<cv::Vec3f>(0, 0)[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(MaxChannelValue(img), 0.8f);
  img.at<cv::Vec3f>(1, 1)[2] = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isinf(MaxChannelValue(img)));
  EXPECT_EQ(MaxChannelValue(cv::Mat()), -std::numeric_limits<float>::infinity());
}

TEST(WorkingImageMeasures, UpperQuantileInterpolates) {
  // 1001 values 0..1000: p = 999 exactly.
  cv::Mat ramp(1, 1001, CV_32FC1);
  for (int i = 0; i < 1001; ++i) ramp.at<float>(0, 1000 - i) = static_cast<float>(i);
  EXPECT_NEAR(ComputeUpperQuantile999(ramp), 999.0, 1e-9);
  // 2000 values: p = 1997.001, between 1997 and 1998.
  cv::Mat longer(40, 50, CV_32FC1);
  for (int i = 0; i < 2000; ++i) longer.at<float>(i / 50, i % 50) = static_cast<float>(1999 - i);
  EXPECT_NEAR(ComputeUpperQuantile999(longer), 1997.001, 1e-6);
  // A grey image of ones has its quantile exactly at 1.
  EXPECT_EQ(ComputeUpperQuantile999(cv::Mat(10, 10, CV_32FC1, cv::Scalar(1.0))), 1.0);
  EXPECT_EQ(ComputeUpperQuantile999(cv::Mat()), 0.0);
  // Not continuous: a view into a larger image.
  cv::Mat big(10, 10, CV_32FC1, cv::Scalar(5.0));
  big(cv::Rect(2, 2, 3, 3)).setTo(2.0);
  EXPECT_EQ(ComputeUpperQuantile999(big(cv::Rect(2, 2, 3, 3))), 2.0);
}

TEST(WorkingImageMeasures, ScanShutterAndHash) {
  FrameSourceContext context;
  context.scanShutterFactor = 2.0f;
  cv::Mat img(2, 2, CV_32FC3, cv::Scalar(0.25, 0.5, 0.125));
  ApplyScanShutterFactor(img, context);
  EXPECT_EQ(img.at<cv::Vec3f>(0, 0)[1], 0.5f);
  context.scanShutterNormalised = true;
  ApplyScanShutterFactor(img, context);
  EXPECT_EQ(img.at<cv::Vec3f>(0, 0)[1], 1.0f);

  const ImageHashWithPeak a = HashImageWithPeak(img);
  EXPECT_EQ(a.peak, 1.0f);
  cv::Mat other = img.clone();
  other.at<cv::Vec3f>(1, 1)[0] = 0.3f;
  EXPECT_NE(HashImageWithPeak(other).hash, a.hash);
  EXPECT_EQ(HashImageWithPeak(img.clone()).hash, a.hash);
}

}  // namespace
}  // namespace vell
