#include "engine/color/display/highlight_shoulder.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr HighlightShoulderSettings kGpuShoulder{0.65f, 0.18f, 1.0f, 0};

TEST(HighlightShoulder, BelowTheKneeAndTowardsTheCeiling) {
  float low[3] = {0.5f, 0.4f, 0.3f};
  HighlightShoulderPixel(low, kGpuShoulder);
  EXPECT_EQ(low[0], 0.5f);
  EXPECT_EQ(low[2], 0.3f);
  float knee[3] = {0.65f, 0.2f, 0.1f};
  HighlightShoulderPixel(knee, kGpuShoulder);
  EXPECT_EQ(knee[0], 0.65f);

  // The largest channel approaches but never passes the ceiling; the others
  // keep their ratios to it (no gray pull while the smallest stays low).
  float previous = 0.65f;
  for (const float x : {0.7f, 0.9f, 1.5f, 4.0f, 100.0f, 1e30f}) {
    float p[3] = {x, 0.5f * x, 0.1f};
    HighlightShoulderPixel(p, kGpuShoulder);
    EXPECT_LE(p[0], 1.0f) << x;
    EXPECT_GE(p[0], previous) << x;
    EXPECT_NEAR(p[1] / p[0], 0.5f, 1e-5f) << x;
    EXPECT_NEAR(p[2] / p[0], 0.1f / x, 1e-5f) << x;
    previous = p[0];
  }
}

TEST(HighlightShoulder, BrightNeutralsTurnGray) {
  float p[3] = {1.3f, 1.25f, 1.2f};
  HighlightShoulderPixel(p, kGpuShoulder);
  // Shoulder of 1.3 (t = 1): 1 - 0.35 exp(-0.65 / 0.35); then 96 % towards it.
  const float y = 1.0f - 0.35f * std::exp(-0.65f / 0.35f);
  EXPECT_NEAR(p[0], y, 1e-5f);
  const float scaled = 1.2f * y / 1.3f;
  EXPECT_NEAR(p[2], scaled + (y - scaled) * 0.96f, 1e-5f);
}

TEST(HighlightShoulder, NonFiniteInvalidSettingsAndSoftClip) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float p[3] = {nan, 0.3f, std::numeric_limits<float>::infinity()};
  HighlightShoulderPixel(p, kGpuShoulder);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[2], 0.0f);

  const HighlightShoulderSettings invalid[] = {
      {1.0f, 0.18f, 1.0f, 0}, {1.2f, 0.18f, 1.0f, 0}, {0.65f, 0.0f, 1.0f, 0}, {-0.1f, 0.18f, 1.0f, 0}};
  for (const HighlightShoulderSettings& s : invalid) {
    float q[3] = {3.0f, 2.0f, nan};
    HighlightShoulderPixel(q, s);
    EXPECT_EQ(q[0], 3.0f);
    EXPECT_EQ(q[1], 2.0f);
    cv::Mat image(2, 2, CV_32FC3, cv::Scalar(3.0, 2.0, 1.0));
    EXPECT_TRUE(ApplyHighlightShoulder(image, s));
    EXPECT_EQ(image.at<cv::Vec3f>(1, 1)[0], 3.0f);
  }

  const HighlightShoulderSettings clip{0.65f, 0.18f, 0.88f, 1};
  float one[3] = {1.0f, 0.2f, 0.0f};
  HighlightShoulderSettings clipOnly = clip;
  clipOnly.start = 1.0f;  // the shoulder leaves 1.0 alone
  clipOnly.ceiling = 2.0f;
  HighlightShoulderPixel(one, clipOnly);
  EXPECT_NEAR(one[0], 1.0f - std::log(2.0f) / 10.0f, 1e-6f);
  EXPECT_NEAR(one[1], 0.2f, 1e-4f);
  float bright[3] = {5.0f, 5.0f, 5.0f};
  HighlightShoulderPixel(bright, clip);
  EXPECT_LT(bright[0], 0.88f);

  // The image form runs the same pixel function everywhere.
  cv::Mat image(3, 5, CV_32FC3, cv::Scalar(1.3, 1.25, 1.2));
  image.at<cv::Vec3f>(2, 4) = cv::Vec3f(nan, 0.2f, 0.1f);
  ASSERT_TRUE(ApplyHighlightShoulder(image, kGpuShoulder));
  float expected[3] = {1.3f, 1.25f, 1.2f};
  HighlightShoulderPixel(expected, kGpuShoulder);
  EXPECT_EQ(image.at<cv::Vec3f>(0, 0)[1], expected[1]);
  EXPECT_EQ(image.at<cv::Vec3f>(2, 4)[0], 0.0f);
  cv::Mat empty;
  EXPECT_TRUE(ApplyHighlightShoulder(empty, kGpuShoulder));
  cv::Mat wrong(2, 2, CV_64FC3, cv::Scalar::all(2.0));
  EXPECT_FALSE(ApplyHighlightShoulder(wrong, kGpuShoulder));
}

}  // namespace
}  // namespace vell
