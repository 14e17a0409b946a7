#include "engine/color/ocio/ocio_image_conversion.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <stdexcept>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

cv::Mat Probe() {
  cv::Mat image(1, 3, CV_32FC3);
  image.at<cv::Vec3f>(0, 0) = {0.045f, 0.045f, 0.045f};
  image.at<cv::Vec3f>(0, 1) = {0.18f, 0.2f, 0.1f};
  image.at<cv::Vec3f>(0, 2) = {0.72f, 0.5f, 0.9f};
  return image;
}

TEST(OcioImageConversion, MatchesTheProcessorsItBuilds) {
  cv::Mat shown = Probe();
  cv::Mat expected = Probe();
  ASSERT_TRUE(ConvertThroughOcioDisplayView(kConfig, "ADX10", "sRGB - Display", "ACES 2.0 - SDR 100 nits (Rec.709)",
                                            shown));
  ASSERT_TRUE(ApplyOcioCpuInPlace(
      BuildOcioDisplayProcessor(kConfig, "ADX10", "sRGB - Display", "ACES 2.0 - SDR 100 nits (Rec.709)")->cpuProcessor,
      expected));
  EXPECT_EQ(cv::norm(shown, expected, cv::NORM_INF), 0.0);

  cv::Mat codes = Probe();
  expected = Probe();
  ASSERT_TRUE(ConvertBetweenOcioColorSpaces(kConfig, "ACEScg", "ADX10", codes));
  ASSERT_TRUE(ApplyOcioCpuInPlace(CreateOcioColorSpaceTransform(kConfig, "ACEScg", "ADX10")->cpuProcessor, expected));
  EXPECT_EQ(cv::norm(codes, expected, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(codes, Probe(), cv::NORM_INF), 0.01);
}

TEST(OcioImageConversion, WrongTypesAndBrokenConfigurations) {
  cv::Mat gray(2, 2, CV_32FC1, cv::Scalar(0.5));
  EXPECT_FALSE(ConvertBetweenOcioColorSpaces(kConfig, "ACEScg", "ADX10", gray));
  EXPECT_EQ(gray.at<float>(1, 1), 0.5f);
  cv::Mat image = Probe();
  EXPECT_THROW(ConvertBetweenOcioColorSpaces("/missing/config.ocio", "ACEScg", "ADX10", image), std::runtime_error);
  EXPECT_THROW(ConvertThroughOcioDisplayView(kConfig, "ADX10", "sRGB - Display", "No Such View", image),
               std::runtime_error);
  EXPECT_EQ(cv::norm(image, Probe(), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace vell
