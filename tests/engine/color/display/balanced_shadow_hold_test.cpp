#include "engine/color/display/balanced_shadow_hold.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace vell {
namespace {

double Hold(double Y, float s) {
  double v = BalancedShadowForward(Y, s);
  if (v > 0.004 && v < 0.18) v = InverseMidShadowLift(v);
  return v;
}

TEST(BalancedShadowHold, ConstantsFromTheirDefinitions) {
  EXPECT_NEAR(BalancedShadowDensityOrigin(), 0.7128911262652188, 1e-15);
  EXPECT_NEAR(BalancedShadowStrengthOrigin(), 2.0647847620778164, 1e-15);
  EXPECT_NEAR(std::log(0.035 / 0.004), 2.169053700369523, 1e-15);
  EXPECT_NEAR(std::log(0.18 / 0.035), 1.6376087894007967, 1e-15);
}

struct CurveCase {
  double Y;
  float s;
  double expected;
  double tol;
};

TEST(BalancedShadowHold, CurveSpotValues) {
  const CurveCase cases[] = {
      {0.02, 0.0f, 0.02, 1e-7},        {0.05, 0.0f, 0.05, 1e-7},        {0.01, 0.0f, 0.00995, 5e-6},
      {0.001, 0.0f, 0.000023, 5e-7},   {0.006, 0.3f, 0.01015, 5e-6},    {0.02, 0.3f, 0.02425, 5e-6},
      {0.05, 0.3f, 0.05, 1e-7},        {0.2278505881969494, 0.3f, 0.2278505881969494, 0.0},
      {0.5, 0.3f, 0.5, 0.0},           {1e-9, 0.3f, 1e-9, 0.0},         {5e-10, 0.0f, 5e-10, 0.0},
  };
  for (const CurveCase& c : cases) {
    EXPECT_NEAR(Hold(c.Y, c.s), c.expected, c.tol) << "Y " << c.Y << " s " << c.s;
  }
  // The lift peaks at 0.035 with half a stop and the inverse undoes it.
  EXPECT_NEAR(MidShadowLift(0.035), 0.035 * std::sqrt(2.0), 1e-12);
  EXPECT_EQ(MidShadowLift(0.004), 0.004);
  EXPECT_EQ(MidShadowLift(0.18), 0.18);
  for (double x : {0.0045, 0.01, 0.035, 0.1, 0.17}) {
    EXPECT_NEAR(InverseMidShadowLift(MidShadowLift(x)), x, 1e-7) << x;
  }
  // Monotone for every strength.
  for (float s : {0.0f, 0.1f, 0.3f}) {
    double prev = 0.0;
    for (int i = 1; i <= 2000; ++i) {
      const double Y = i * 0.25 / 2000.0;
      const double v = Hold(Y, s);
      EXPECT_GE(v, prev - 1e-12) << s << " " << Y;
      prev = v;
    }
  }
}

TEST(BalancedShadowHold, StrengthValidationAndGainTable) {
  EXPECT_TRUE(IsValidBalancedShadowStrength(0.0f));
  EXPECT_TRUE(IsValidBalancedShadowStrength(-0.0f));
  EXPECT_TRUE(IsValidBalancedShadowStrength(0.3f));
  EXPECT_FALSE(IsValidBalancedShadowStrength(std::nextafter(0.3f, 1.0f)));  // 0.30000004
  EXPECT_FALSE(IsValidBalancedShadowStrength(-0.1f));
  EXPECT_FALSE(IsValidBalancedShadowStrength(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(IsValidBalancedShadowStrength(std::numeric_limits<float>::infinity()));

  EXPECT_EQ(BuildBalancedShadowGainLut(0.31f), nullptr);
  EXPECT_EQ(BuildBalancedShadowGainLut(-0.01f), nullptr);
  ASSERT_NE(BuildBalancedShadowGainLut(0.0f), nullptr);
  const auto lut = BuildBalancedShadowGainLut(0.2f);
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(lut->strength, 0.2f);
  // Entry i covers 2^(28 i / 8192 - 30); above R nothing changes.
  for (int i : {0, 1000, 4096, 6000, 7000, 8192}) {
    const double Y = std::exp2(28.0 * i / 8192.0 - 30.0);
    EXPECT_NEAR(lut->gain[i], InverseMidShadowLift(BalancedShadowForward(Y, 0.2f)) / Y, 1e-6 * lut->gain[i]) << i;
  }
  EXPECT_FLOAT_EQ(lut->gain[8192], 1.0f);  // 0.25 > R
}

TEST(BalancedShadowHold, ImageApplicationIsLuminanceOnly) {
  cv::Mat img(1, 4, CV_32FC3);
  img.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.012f, 0.006f, 0.002f);
  img.at<cv::Vec3f>(0, 1) = cv::Vec3f(0.5f, 0.4f, 0.3f);  // above R
  img.at<cv::Vec3f>(0, 2) = cv::Vec3f(NAN, 0.01f, 0.01f);
  img.at<cv::Vec3f>(0, 3) = cv::Vec3f(0.0f, 0.0f, 0.0f);
  const cv::Mat before = img.clone();
  ASSERT_TRUE(ApplyBalancedShadowHold(img, 0.3f));
  const cv::Vec3f in = before.at<cv::Vec3f>(0, 0);
  const cv::Vec3f out = img.at<cv::Vec3f>(0, 0);
  const double Y = 0.2722287168 * in[0] + 0.6740817658 * in[1] + 0.0536895174 * in[2];
  const float q = static_cast<float>(Hold(Y, 0.3f) / Y);
  EXPECT_EQ(out[0], in[0] * q);
  EXPECT_EQ(out[2], in[2] * q);
  EXPECT_GT(q, 1.0f);
  EXPECT_EQ(img.at<cv::Vec3f>(0, 1), before.at<cv::Vec3f>(0, 1));
  EXPECT_EQ(img.at<cv::Vec3f>(0, 2)[1], 0.01f);
  EXPECT_EQ(img.at<cv::Vec3f>(0, 3), before.at<cv::Vec3f>(0, 3));

  cv::Mat wrong(2, 2, CV_32FC1, cv::Scalar(0.01f));
  EXPECT_FALSE(ApplyBalancedShadowHold(wrong, 0.1f));
  EXPECT_FALSE(ApplyBalancedShadowHold(img, 0.5f));
}

float ExpectedStrengthOfGrey(double Y) {
  const double delta = BalancedShadowDensityOrigin() - std::log10(Y / kShadowHoldReferenceLuminance);
  return static_cast<float>(std::clamp((delta - BalancedShadowStrengthOrigin()) * 0.4, 0.0, 0.3));
}

TEST(BalancedShadowEstimate, BlocksFallbackAndRefusals) {
  // Uniform grey: no textured block, so ALL is used: its own density.
  for (double Y : {0.001, 0.004, 0.02}) {
    cv::Mat grey(32, 40, CV_32FC3, cv::Scalar(Y, Y, Y));
    const auto s = EstimateBalancedShadowStrength(grey);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(*s, ExpectedStrengthOfGrey(Y), 1e-6f) << Y;
  }
  EXPECT_GT(ExpectedStrengthOfGrey(0.001), 0.0f);

  // 7 x 100 gives nothing; 15 x 15 uses one block (the remainder is ignored).
  EXPECT_FALSE(EstimateBalancedShadowStrength(cv::Mat(7, 100, CV_32FC3, cv::Scalar(0.01, 0.01, 0.01))));
  cv::Mat fifteen(15, 15, CV_32FC3, cv::Scalar(0.002, 0.002, 0.002));
  fifteen(cv::Rect(8, 0, 7, 15)).setTo(cv::Scalar(NAN, NAN, NAN));
  fifteen(cv::Rect(0, 8, 15, 7)).setTo(cv::Scalar(NAN, NAN, NAN));
  const auto one = EstimateBalancedShadowStrength(fifteen);
  ASSERT_TRUE(one.has_value());
  EXPECT_NEAR(*one, ExpectedStrengthOfGrey(0.002), 1e-6f);

  // A non-finite pixel inside a block, a wrong type, cancellation: nothing.
  cv::Mat bad(16, 16, CV_32FC3, cv::Scalar(0.01, 0.01, 0.01));
  bad.at<cv::Vec3f>(3, 3)[1] = INFINITY;
  EXPECT_FALSE(EstimateBalancedShadowStrength(bad));
  EXPECT_FALSE(EstimateBalancedShadowStrength(cv::Mat(16, 16, CV_32FC1, cv::Scalar(0.01))));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(EstimateBalancedShadowStrength(cv::Mat(16, 16, CV_32FC3, cv::Scalar(0.01, 0.01, 0.01)), stop.get_token()));
}

TEST(BalancedShadowEstimate, TexturedBlocksWinWhenThereAreEnough) {
  // Left half: flat very dark blocks; right half: textured brighter blocks.
  // With at least 1/20 textured blocks only those count.
  cv::Mat img(64, 64, CV_32FC3, cv::Scalar(0.0005, 0.0005, 0.0005));
  cv::Mat right = img(cv::Rect(32, 0, 32, 64));
  for (int y = 0; y < right.rows; ++y)
    for (int x = 0; x < right.cols; ++x) {
      const float v = ((x + y) % 2 == 0) ? 0.004f : 0.006f;
      right.at<cv::Vec3f>(y, x) = cv::Vec3f(v, v, v);
    }
  const auto s = EstimateBalancedShadowStrength(img);
  ASSERT_TRUE(s.has_value());
  // The dark flat half would ask for the maximum strength; the textured half
  // asks for less.
  EXPECT_EQ(ExpectedStrengthOfGrey(0.0005), 0.3f);
  EXPECT_LT(*s, 0.3f);
  EXPECT_NEAR(*s, ExpectedStrengthOfGrey(std::sqrt(0.004 * 0.006)), 0.01f);
}

}  // namespace
}  // namespace vell
