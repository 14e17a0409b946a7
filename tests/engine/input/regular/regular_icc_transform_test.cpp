#include "engine/color/icc/icc_profile_validation.h"
#include "engine/input/regular/regular_icc_transform.h"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/regular/regular_icc_status.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

TEST(RegularIcc, ClassifyTable) {
  const IccBytes srgb = testing::SrgbIccProfile();
  const IccBytes garbage(300, 0x5a);
  struct Case {
    const char* name;
    IccBytes profile;
    std::int32_t defaultStatus;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"empty_default_1", {}, 1, 1},
      {"empty_default_3", {}, 3, 3},
      {"default_0_stands", srgb, 0, 0},
      {"default_5_stands", srgb, 5, 5},
      {"srgb", srgb, 1, 2},
      {"display_p3", testing::DisplayP3IccProfile(), 1, 2},
      {"cmyk", testing::CmykIccProfile(), 1, 4},
      {"gray", testing::GrayIccProfile(), 1, 4},
      {"garbage", garbage, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyRegularIcc(c.profile, c.defaultStatus), c.expected);
  }
  EXPECT_STREQ(RegularIccStatusName(8), "regular_icc_flextight_x5_linear_adobe_rgb_v1");
  EXPECT_STREQ(RegularIccStatusName(42), "regular_icc_metadata_failed");
}

TEST(RegularIcc, UnitFloatConversionsAndDisplayClamp) {
  cv::Mat u16(1, 1, CV_16UC3, cv::Scalar(0, 32768, 65535));  // blue, green, red
  cv::Mat unit = ToUnitFloatRgb(u16);
  ASSERT_EQ(unit.type(), CV_32FC3);
  EXPECT_EQ(unit.at<cv::Vec3f>(0, 0)[0], 1.0f);  // red first
  EXPECT_EQ(unit.at<cv::Vec3f>(0, 0)[2], 0.0f);
  cv::Mat u8(1, 1, CV_8UC3, cv::Scalar(255, 0, 0));
  EXPECT_EQ(ToUnitFloatRgb(u8).at<cv::Vec3f>(0, 0)[2], 1.0f);
  cv::Mat f32(1, 1, CV_32FC3, cv::Scalar(2.5, 0, 0));
  EXPECT_EQ(ToUnitFloatRgb(f32).at<cv::Vec3f>(0, 0)[2], 2.5f);
  cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(0, 0, 255, 128));
  cv::Mat rgb = ToUnitFloatRgb(bgra);
  ASSERT_EQ(rgb.channels(), 3);
  EXPECT_EQ(rgb.at<cv::Vec3f>(0, 0)[0], 1.0f);
  EXPECT_TRUE(ToUnitFloatRgb(cv::Mat(1, 1, CV_8UC2)).empty());

  cv::Mat values(1, 1, CV_32FC3, cv::Scalar(-0.2, 0.5, 1.7));
  cv::Mat display = FloatRgbToDisplay8(values);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(display.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 128, 0));  // blue-green-red

  cv::Mat g16(1, 1, CV_16UC1, cv::Scalar(65535));
  EXPECT_EQ(GrayToDisplay8(g16).at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  cv::Mat gf(1, 1, CV_32FC1, cv::Scalar(0.5));
  EXPECT_EQ(GrayToDisplay8(gf).at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 128));
  EXPECT_TRUE(GrayToDisplay8(u8).empty());
}

TEST(RegularIcc, SrgbWhiteMapsToWorkingWhiteAndUnusableStatusBuildsNothing) {
  cv::Mat white(1, 2, CV_32FC3, cv::Scalar(1, 1, 1));
  white.at<cv::Vec3f>(0, 1) = cv::Vec3f(0.5f, 0.5f, 0.5f);
  std::int32_t status = 1;
  cv::Mat linear = ConvertRegularToLinearRec2020(white, {}, 1, &status);
  ASSERT_FALSE(linear.empty());
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(linear.at<cv::Vec3f>(0, 0)[c], 1.0f, 2e-3);
  // sRGB 0.5 is about 0.214 linear.
  EXPECT_NEAR(linear.at<cv::Vec3f>(0, 1)[1], 0.214f, 3e-3);
  EXPECT_TRUE(ConvertRegularToLinearRec2020(white, {}, 3, &status).empty());
  EXPECT_EQ(status, 1);
  status = 2;
  EXPECT_TRUE(ConvertRegularToLinearRec2020(white, testing::CmykIccProfile(), 2, &status).empty());
  EXPECT_EQ(status, 6);
}

TEST(RegularIcc, CachedTransformMatchesDirectTransformAndReusesCache) {
  // Film scans have few distinct colours per neighbourhood: 40 colours
  // scattered over the picture.
  cv::Mat palette(1, 40, CV_8UC3);
  cv::randu(palette, 0, 255);
  cv::Mat picture(64, 64, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) picture.at<cv::Vec3b>(y, x) = palette.at<cv::Vec3b>(0, rng.uniform(0, 40));
  const IccBytes p3 = testing::DisplayP3IccProfile();
  CachedRegularIccTransform cached = MakeCachedRegularIccTransform(p3, 2, CreateLinearRec2020Profile());
  ASSERT_TRUE(cached.valid());
  cv::Mat first = ApplyCachedRegularIccTransform(&cached, picture);
  const std::uint64_t callsAfterFirst = cached.transformCalls;
  cv::Mat second = ApplyCachedRegularIccTransform(&cached, picture);
  EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0.0);
  EXPECT_GT(callsAfterFirst, 0u);
  EXPECT_EQ(cached.transformCalls, callsAfterFirst);
  cv::Mat direct = ConvertRegularToLinearRec2020(ToUnitFloatRgb(picture), p3, 2);
  EXPECT_LT(cv::norm(first, direct, cv::NORM_INF), 1e-5);
  EXPECT_TRUE(ApplyCachedRegularIccTransform(&cached, cv::Mat(2, 2, CV_16UC3)).empty());
}

// The row loops give the same pixels whatever the band count: an odd-sized
// image (rows no multiple of the bands) against one band, and against the
// plain OpenCV steps on the whole image.
TEST(RegularIcc, BandedConversionsEqualTheSingleThreadedOnes) {
  const cv::Size size(37, 29);
  cv::RNG rng(7);
  cv::Mat u16(size, CV_16UC3);
  rng.fill(u16, cv::RNG::UNIFORM, 0, 65536);
  u16.at<cv::Vec3w>(0, 0) = cv::Vec3w(0, 65535, 1);
  cv::Mat u8(size, CV_8UC3);
  rng.fill(u8, cv::RNG::UNIFORM, 0, 256);
  cv::Mat u16a(size, CV_16UC4);
  rng.fill(u16a, cv::RNG::UNIFORM, 0, 65536);
  cv::Mat gray(size, CV_16UC1);
  rng.fill(gray, cv::RNG::UNIFORM, 0, 65536);
  cv::Mat f32(size, CV_32FC3);
  rng.fill(f32, cv::RNG::UNIFORM, -0.5, 1.5);
  auto same = [](const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
  };

  for (const cv::Mat& picture : {u16, u8, u16a, gray, f32}) {
    SCOPED_TRACE(picture.type());
    cv::Mat whole;
    picture.convertTo(whole, CV_MAKETYPE(CV_32F, picture.channels()),
                      picture.depth() == CV_16U ? 1.0 / 65535.0 : picture.depth() == CV_8U ? 1.0 / 255.0 : 1.0);
    if (picture.channels() == 3) cv::cvtColor(whole, whole, cv::COLOR_BGR2RGB);
    if (picture.channels() == 4) cv::cvtColor(whole, whole, cv::COLOR_BGRA2RGB);
    for (int bands : {1, 4, 29}) EXPECT_TRUE(same(ToUnitFloatRgb(picture, bands), whole)) << bands << " bands";
  }

  const cv::Mat unit = ToUnitFloatRgb(u16, 1);
  const IccBytes p3 = testing::DisplayP3IccProfile();
  const LcmsProfile target = CreateLinearRec2020Profile();
  for (const IccBytes& profile : {IccBytes{}, p3}) {
    const LcmsTransform transform = CreateRegularIccTransform(profile, 2, target);
    ASSERT_NE(transform, nullptr);
    cv::Mat rowByRow(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y) {
      cmsDoTransform(transform.get(), unit.ptr<float>(y), rowByRow.ptr<float>(y),
                     static_cast<cmsUInt32Number>(size.width));
    }
    for (int bands : {1, 4, 8}) {
      EXPECT_TRUE(same(TransformRegularRgb(unit, profile, 2, target, nullptr, bands), rowByRow)) << bands;
    }
  }

  cv::Mat clampedWhole = cv::min(cv::max(f32, 0.0), 1.0);
  cv::Mat eight;
  clampedWhole.convertTo(eight, CV_8UC3, 255.0);
  cv::cvtColor(eight, eight, cv::COLOR_RGB2BGR);
  for (int bands : {1, 4, 29}) {
    cv::Mat input = f32.clone();
    EXPECT_TRUE(same(FloatRgbToDisplay8(input, bands), eight)) << bands;
    EXPECT_TRUE(input.empty());
  }
}

}  // namespace
}  // namespace vell
