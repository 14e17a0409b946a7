#include "engine/color/output/pq_rec2020_reencode.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace vell {
namespace {

cv::Vec3f One(cv::Vec3f rgb) {
  const cv::Mat out = ReencodePqP3ToRec2020(cv::Mat(1, 1, CV_32FC3, cv::Scalar(rgb[0], rgb[1], rgb[2])));
  return out.at<cv::Vec3f>(0, 0);
}

TEST(PqRec2020Reencode, PureP3RedAtFullCode) {
  // 10000 x (0.75383306, 0.04574385, -0.00121034) cd/m2, the last clamped to 0.
  const cv::Vec3f out = One({1.0f, 0.0f, 0.0f});
  EXPECT_NEAR(out[0], 0.9702631, 2e-5);
  EXPECT_NEAR(out[1], 0.6669970, 2e-5);
  EXPECT_NEAR(out[2], 7.3095590e-7, 2e-9);
}

TEST(PqRec2020Reencode, NeutralsKeepTheirCode) {
  for (float code : {0.0f, 0.1f, 0.35f, 0.5081f, 0.75f, 0.9f, 1.0f}) {
    SCOPED_TRACE(code);
    const cv::Vec3f out = One({code, code, code});
    const float expected = code == 0.0f ? 7.3095590e-7f : code;  // code 0 decodes to 0 cd/m2
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], expected, 2e-5f);
  }
  // Out-of-range codes: above 1 is 10000 cd/m2, below 0 is black.
  EXPECT_NEAR(One({1.7f, 1.7f, 1.7f})[1], 1.0f, 2e-5f);
  EXPECT_NEAR(One({-0.5f, -0.5f, -0.5f})[1], 7.3095590e-7f, 1e-9f);
}

TEST(PqRec2020Reencode, FourPixelAndSinglePixelPathsAgree) {
  cv::Mat image(3, 11, CV_32FC3);  // 11 columns: two groups of four and three single pixels
  cv::RNG(3).fill(image, cv::RNG::UNIFORM, -0.1, 1.1);
  image.at<cv::Vec3f>(1, 2)[1] = std::numeric_limits<float>::quiet_NaN();
  image.at<cv::Vec3f>(2, 9)[0] = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat before = image.clone();
  const cv::Mat out = ReencodePqP3ToRec2020(image);
  ASSERT_EQ(out.size(), image.size());
  ASSERT_EQ(out.type(), CV_32FC3);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      cv::Vec3f single = image.at<cv::Vec3f>(y, x);
      ReencodePqP3ToRec2020Pixel(single.val);
      const cv::Vec3f got = out.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) {
        if (std::isnan(single[c])) {
          EXPECT_TRUE(std::isnan(got[c]));
        } else {
          EXPECT_EQ(got[c], single[c]) << y << "," << x << "," << c;
        }
      }
    }
  }
  // A NaN channel is mixed into every output channel.
  for (int c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::isnan(out.at<cv::Vec3f>(1, 2)[c]));
    EXPECT_TRUE(std::isnan(out.at<cv::Vec3f>(2, 9)[c]));
  }
  // The input is not changed (NaNs compared by bits).
  EXPECT_EQ(std::memcmp(image.data, before.data, image.total() * image.elemSize()), 0);
}

TEST(PqRec2020Reencode, OtherImagesGiveNothing) {
  EXPECT_TRUE(ReencodePqP3ToRec2020(cv::Mat()).empty());
  EXPECT_TRUE(ReencodePqP3ToRec2020(cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(9))).empty());
  EXPECT_TRUE(ReencodePqP3ToRec2020(cv::Mat(2, 2, CV_32FC4, cv::Scalar::all(0.5))).empty());
  const int sizes[] = {2, 2, 2};
  EXPECT_TRUE(ReencodePqP3ToRec2020(cv::Mat(3, sizes, CV_32FC3, cv::Scalar::all(0.5))).empty());
  // A view into a larger image works on its own pixels.
  cv::Mat big(4, 8, CV_32FC3, cv::Scalar(1, 0, 0));
  const cv::Mat out = ReencodePqP3ToRec2020(big(cv::Rect(2, 1, 3, 2)));
  EXPECT_EQ(out.size(), cv::Size(3, 2));
  EXPECT_NEAR(out.at<cv::Vec3f>(1, 2)[0], 0.9702631, 2e-5);
}

}  // namespace
}  // namespace vell
