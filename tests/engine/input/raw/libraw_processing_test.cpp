#include "engine/input/raw/libraw_processing.h"

#include <gtest/gtest.h>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

TEST(LibRawProcessing, QualityOfCameraRgbMethods) {
  const std::pair<const char*, int> cases[] = {
      {"libraw_camera_rgb_vng_v1", 1},    {"libraw_camera_rgb_ahd_v1", 3}, {"libraw_camera_rgb_dht_v1", 11},
      {"libraw_camera_rgb_linear_v1", 0}, {"libraw_camera_rgb_new_v9", 0}, {"opencv_vng_v1", 0},
  };
  for (const auto& [method, quality] : cases) EXPECT_EQ(LibRawCameraRgbQuality(method), quality) << method;
  EXPECT_TRUE(IsLibRawCameraRgbMethod("libraw_camera_rgb_new_v9"));
  EXPECT_FALSE(IsLibRawCameraRgbMethod("libraw_camera_rgb"));
  EXPECT_FALSE(IsLibRawCameraRgbMethod("opencv_bilinear_v1"));
}

TEST(LibRawProcessing, SrgbToWorkingMatrices) {
  const std::pair<int, int> selectors[] = {{5, 1}, {6, 1}, {8, 1}, {7, 2}, {9, 3}, {10, 0}, {4, 0}, {0, 0}};
  for (const auto& [code, selector] : selectors) EXPECT_EQ(WorkingSelectorForCode(code), selector) << code;

  // White stays (nearly) white in both RGB targets; D50 XYZ white.
  for (int selector : {1, 2}) {
    cv::Mat image(1, 1, CV_32FC3, cv::Scalar(1, 1, 1));
    ApplySrgbToWorkingMatrix(selector, image);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(image.at<cv::Vec3f>(0, 0)[c], 1.0f, 1e-3) << selector;
  }
  cv::Mat xyz(1, 1, CV_32FC3, cv::Scalar(1, 1, 1));
  ApplySrgbToWorkingMatrix(3, xyz);
  EXPECT_NEAR(xyz.at<cv::Vec3f>(0, 0)[0], 0.9642, 1e-4);
  EXPECT_NEAR(xyz.at<cv::Vec3f>(0, 0)[1], 1.0, 1e-4);
  EXPECT_NEAR(xyz.at<cv::Vec3f>(0, 0)[2], 0.8249, 5e-4);

  // Pure sRGB red lands on the first column of the Rec. 2020 matrix.
  cv::Mat red(1, 1, CV_32FC3, cv::Scalar(1, 0, 0));
  ApplySrgbToWorkingMatrix(1, red);
  EXPECT_NEAR(red.at<cv::Vec3f>(0, 0)[0], 0.6275037651, 1e-6);
  EXPECT_NEAR(red.at<cv::Vec3f>(0, 0)[1], 0.0691083367, 1e-6);
  EXPECT_NEAR(red.at<cv::Vec3f>(0, 0)[2], 0.0163941127, 1e-6);
  cv::Mat untouched(1, 1, CV_32FC3, cv::Scalar(0.2, 0.3, 0.4));
  ApplySrgbToWorkingMatrix(0, untouched);
  EXPECT_FLOAT_EQ(untouched.at<cv::Vec3f>(0, 0)[1], 0.3f);
}

TEST(LibRawProcessing, MemoryImageOfFourComponentsKeepsTheFirstThree) {
  const int width = 3, height = 2, colors = 4;
  std::vector<unsigned char> storage(sizeof(libraw_processed_image_t) + width * height * colors * 2);
  auto* capture = reinterpret_cast<libraw_processed_image_t*>(storage.data());
  capture->width = width;
  capture->height = height;
  capture->colors = colors;
  capture->bits = 16;
  auto* data = reinterpret_cast<std::uint16_t*>(capture->data);
  for (int i = 0; i < width * height * colors; ++i) data[i] = static_cast<std::uint16_t>(i * 1000);
  cv::Mat image(height, width, CV_32FC3);
  ConvertLibRawImage(image, *capture);
  // Pixel (1, 2) starts at component 4 * (1 * 3 + 2) = 20.
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(1, 2)[0], 20000.0f / 65535.0f);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(1, 2)[2], 22000.0f / 65535.0f);
}

}  // namespace
}  // namespace vell
