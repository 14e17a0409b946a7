#include "engine/input/sources/normalization_measures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/sources/frame_source_context.h"

namespace vell {
namespace {

TEST(NormalizationMeasures, Rec601Grey) {
  cv::Mat rgb(3, 4, CV_32FC3, cv::Scalar(1.0, 0.0, 0.0));
  rgb.at<cv::Vec3f>(1, 2) = cv::Vec3f(0.0f, 1.0f, 0.0f);
  rgb.at<cv::Vec3f>(2, 3) = cv::Vec3f(0.5f, 0.5f, 0.5f);
  cv::Mat grey;
  ASSERT_TRUE(ConvertToRec601Gray(rgb, &grey));
  ASSERT_EQ(grey.type(), CV_32FC1);
  EXPECT_FLOAT_EQ(grey.at<float>(0, 0), 0.299f);
  EXPECT_FLOAT_EQ(grey.at<float>(1, 2), 0.587f);
  EXPECT_FLOAT_EQ(grey.at<float>(2, 3), 0.5f);
  EXPECT_FALSE(ConvertToRec601Gray(cv::Mat(2, 2, CV_32FC1), &grey));
  EXPECT_FALSE(ConvertToRec601Gray(cv::Mat(), &grey));
}

TEST(NormalizationMeasures, MeasureRectangleOfCrop) {
  FrameSourceContext c;
  EXPECT_EQ(ComputeMeasureRoi(200, 100, c), cv::Rect(0, 0, 200, 100));
  EXPECT_EQ(ComputeMeasureRoi(0, 100, c), cv::Rect());
  c.cropLeft = 10;
  c.cropRight = 20;
  c.cropTop = 5;
  c.cropBottom = 15;
  // Width 70 % of 200 centred at 45 %: corners x 20 and 160; height 80 % of
  // 100 centred at 45 %: corners y 5 and 85 (the box holds both corners).
  EXPECT_EQ(ComputeMeasureRoi(200, 100, c), cv::Rect(20, 5, 141, 81));
  // A crop past the edges is clipped; rotation widens the bounding box.
  c.rotationDegrees = 90.0f;
  const cv::Rect rotated = ComputeMeasureRoi(200, 100, c);
  EXPECT_EQ(rotated.y, 0);
  EXPECT_EQ(rotated.height, 100);
  EXPECT_LT(rotated.width, 140);
  // Degenerate crop measures the whole image.
  FrameSourceContext degenerate;
  degenerate.cropLeft = 60;
  degenerate.cropRight = 50;
  EXPECT_EQ(ComputeMeasureRoi(200, 100, degenerate), cv::Rect(0, 0, 200, 100));
}

}  // namespace
}  // namespace vell
