#include "engine/input/mosaic/sensor_channel_scaling.h"

#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>

namespace vell {
namespace {

std::unique_ptr<libraw_colordata_t> Color(unsigned black = 512) {
  auto color = std::make_unique<libraw_colordata_t>();
  *color = libraw_colordata_t{};
  color->black = black;
  color->maximum = 16383;
  return color;
}

TEST(SensorBlack, PatternOverrideAndExtraBlackRules) {
  auto color = Color(100);
  color->cblack[0] = 1;
  color->cblack[1] = 2;
  color->cblack[2] = 3;
  color->cblack[3] = 4;
  color->cblack[4] = 2;
  color->cblack[5] = 2;
  color->cblack[6] = 10;
  color->cblack[7] = 20;
  color->cblack[8] = 30;
  color->cblack[9] = 40;
  SensorBlackRule rule;
  // (3, 1): entry 1 + 2 * 1 = 3 of the pattern.
  EXPECT_FLOAT_EQ(SensorBlack(*color, rule, 2, 3, 1), 100 + 3 + 40);
  EXPECT_FLOAT_EQ(SensorBlack(*color, rule, 0, 0, 0), 100 + 1 + 10);
  EXPECT_FLOAT_EQ(SensorBlack(*color, rule, 1, 2, 3), 100 + 2 + 20);

  // Pattern indices from 4098 on are never read.
  color->cblack[4] = 1;
  color->cblack[5] = 4099;
  EXPECT_FLOAT_EQ(SensorBlack(*color, rule, 0, 0, 4098), 101);
  color->cblack[4] = color->cblack[5] = 0;

  auto plain = Color(512);
  rule.hasExtraBlack = true;
  rule.extraBlack = {600, 600, 600, 600};
  rule.extraBlackIsFloor = true;
  EXPECT_FLOAT_EQ(SensorBlack(*plain, rule, 0, 5, 5), 600);
  rule.extraBlackIsFloor = false;
  EXPECT_FLOAT_EQ(SensorBlack(*plain, rule, 0, 5, 5), 1112);
  rule.hasBlackOverride = true;
  rule.blackOverride = {64, 65, 66, 67};
  EXPECT_FLOAT_EQ(SensorBlack(*plain, rule, 3, 5, 5), 67 + 600);
}

TEST(MetadataChannelScaling, GainsFromCameraMultipliers) {
  struct Case {
    const char* name;
    std::array<float, 4> camMul;
    std::array<float, 4> preMul;
    int colors;
    std::array<float, 4> whiteBalance;
  };
  const Case cases[] = {
      {"three colours, no second green", {2.0f, 1.0f, 1.5f, 0.0f}, {}, 3, {1.0f, 0.5f, 0.75f, 0.5f}},
      {"four colours, no second green", {2.0f, 1.0f, 1.5f, 0.0f}, {}, 4, {1.0f, 0.5f, 0.75f, 0.5f}},
      {"three colours, greens averaged", {2.0f, 1.0f, 1.0f, 2.0f}, {}, 3, {1.0f, 0.75f, 0.5f, 0.75f}},
      {"four colours keep both greens", {2.0f, 1.0f, 1.0f, 2.0f}, {}, 4, {1.0f, 0.5f, 0.5f, 1.0f}},
      {"pre_mul with second green", {0.0f, 1.0f, 1.0f, 0.0f}, {4.0f, 1.0f, 2.0f, 3.0f}, 3, {1.0f, 0.5f, 0.5f, 0.5f}},
      {"pre_mul without second green", {1.0f, 1.0f, 0.0f, 0.0f}, {4.0f, 3.0f, -1.0f, 0.0f}, 3, {1.0f, 0.5f, 0.25f, 0.5f}},
      {"pre_mul, four colours", {}, {2.0f, 1.0f, 0.0f, 0.0f}, 4, {1.0f, 0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    auto color = Color(0);
    for (int i = 0; i < 4; ++i) {
      color->cam_mul[i] = c.camMul[i];
      color->pre_mul[i] = c.preMul[i];
    }
    SensorChannelScaling scaling;
    BuildMetadataChannelScaling(scaling, *color, SensorBlackRule{}, nullptr, {16383, 16383, 16383, 16383}, c.colors, 0,
                                0);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(scaling.whiteBalance[i], c.whiteBalance[i]) << c.name << " " << i;
    EXPECT_STREQ(scaling.source, "metadata-wb-no-auto");
  }
}

TEST(MetadataChannelScaling, ScalesMapEachWhiteLevelToItsAppliedGain) {
  auto color = Color(512);
  color->cam_mul[0] = 2.0f;
  color->cam_mul[1] = 1.0f;
  color->cam_mul[2] = 1.5f;
  color->cam_mul[3] = 1.0f;
  const std::array<float, 4> white = {16383, 16383, 16383, 15000};
  SensorChannelScaling scaling;
  BuildMetadataChannelScaling(scaling, *color, SensorBlackRule{}, nullptr, white, 4, 0, 0);
  // The unequal white of the second green weights its gain before the
  // normalisation.
  EXPECT_FLOAT_EQ(scaling.appliedBalance[3], 0.5f * 15000.0f / 16383.0f);
  EXPECT_FLOAT_EQ(scaling.appliedBalance[1], 0.5f);
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(scaling.black[c], 512);
    EXPECT_NEAR(scaling.scale[c] * (white[c] - 512), scaling.appliedBalance[c], 1e-6) << c;
  }
  EXPECT_FLOAT_EQ(scaling.scale[0] * (16383 - 512), 1.0f);
  // Red over the first green: 1 / 0.5 (the second green's scale is a bit larger).
  EXPECT_NEAR(scaling.scaleSpread, 2.0, 1e-5);

  // A given black override replaces the black model, white below black
  // keeps the divisor at 1.
  const float override[4] = {100, 100, 100, 20000};
  BuildMetadataChannelScaling(scaling, *color, SensorBlackRule{}, override, white, 4, 0, 0);
  EXPECT_FLOAT_EQ(scaling.black[0], 100);
  EXPECT_FLOAT_EQ(scaling.scale[3], scaling.appliedBalance[3]);
}

TEST(MetadataChannelScaling, CeilingUsesTheSmallestPatternBlack) {
  auto color = Color(100);
  color->cblack[4] = 1;
  color->cblack[5] = 2;
  color->cblack[6] = 50;
  color->cblack[7] = 10;
  SensorChannelScaling scaling;
  scaling.scale = {1.0f / 1000, 2.0f / 1000, 0, 0};
  EXPECT_FLOAT_EQ(MaxScaledValue(*color, SensorBlackRule{}, scaling), 2.0f / 1000 * (65535 - 110));
  scaling.scale = {1e-6f, 1e-6f, 1e-6f, 1e-6f};
  EXPECT_FLOAT_EQ(MaxScaledValue(*color, SensorBlackRule{}, scaling), 1.0f);
}

TEST(CameraFixes, LeafCredoAndPhaseOneGains) {
  EXPECT_FLOAT_EQ(LeafCredoGain("Leaf Credo 40", 100, 15825), 1.0f);
  EXPECT_FLOAT_EQ(LeafCredoGain("Leaf Credo 40", 100, 0), 4.141232f);
  EXPECT_FLOAT_EQ(LeafCredoGain("Leaf Credo 40", 100, 31650), 2.0f);
  EXPECT_FLOAT_EQ(LeafCredoGain("Leaf Credo 60", 100, 31650), 1.0f);

  cv::Mat image(2, 2, CV_32FC3, cv::Scalar(1, 1, 1));
  EXPECT_FALSE(ApplyPhaseOneIq150Gains("Phase One IQ180", image));
  EXPECT_EQ(image.at<cv::Vec3f>(0, 0), cv::Vec3f(1, 1, 1));
  EXPECT_TRUE(ApplyPhaseOneIq150Gains("Phase One IQ150", image));
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(1, 1)[0], 0.6097546f);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(1, 1)[1], 1.0000829f);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(1, 1)[2], 2.081756f);
}

}  // namespace
}  // namespace vell
