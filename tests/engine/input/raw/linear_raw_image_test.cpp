#include "engine/input/raw/linear_raw_image.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/input/mosaic/sensor_channel_scaling.h"

namespace vell {
namespace {

SensorChannelScaling Scaling() {
  SensorChannelScaling s;
  s.black = {100, 200, 300, 0};
  s.scale = {1.0f / 1000, 1.0f / 2000, 1.0f / 4000, 1};
  return s;
}

// Component images of a 10 x 8 raw frame with a known value per pixel; the
// fourth component, when present, is noise that must be ignored.
std::vector<std::uint16_t> Components(int components, int width, int height, std::size_t stride) {
  std::vector<std::uint16_t> data(stride * height, 7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint16_t* p = &data[y * stride + x * components];
      p[0] = static_cast<std::uint16_t>(100 + 10 * x);
      p[1] = static_cast<std::uint16_t>(200 + 20 * y);
      p[2] = static_cast<std::uint16_t>(x == 0 ? 0 : 300 + 40 * x);
      if (components == 4) p[3] = 60000;
    }
  }
  return data;
}

TEST(LinearRawImage, DirectConversionSubtractsBlackAndScales) {
  for (int components : {3, 4}) {
    // A pitch of 10 pixels plus 5 odd bytes: the stride rounds down.
    const std::size_t pitchBytes = 10 * components * 2 + 5;
    const std::size_t stride = 10 * components;
    const auto data = Components(components, 10, 8, stride);
    const LinearImageView view = MakeLinearImageView(data.data(), components, pitchBytes, 10, 8);
    ASSERT_EQ(view.rowStride, stride);
    cv::Mat out;
    ASSERT_TRUE(ConvertLinearImage(view, SensorWindow{1, 2, 6, 5}, Scaling(), false, out));
    ASSERT_EQ(out.size(), cv::Size(6, 5));
    // Window (row 1, column 2) is raw (row 3, column 3).
    const cv::Vec3f p = out.at<cv::Vec3f>(1, 2);
    EXPECT_FLOAT_EQ(p[0], 30.0f / 1000);
    EXPECT_FLOAT_EQ(p[1], 60.0f / 2000);
    EXPECT_FLOAT_EQ(p[2], 120.0f / 4000);
  }
  // Below black clips at zero.
  const auto data = Components(3, 10, 8, 30);
  cv::Mat out;
  ASSERT_TRUE(ConvertLinearImage(MakeLinearImageView(data.data(), 3, 60, 10, 8), SensorWindow{0, 0, 2, 2}, Scaling(),
                                 false, out));
  EXPECT_EQ(out.at<cv::Vec3f>(0, 0)[2], 0.0f);
}

TEST(LinearRawImage, HalfSizeGeometry) {
  const auto data = Components(3, 10, 8, 30);
  const LinearImageView view = MakeLinearImageView(data.data(), 3, 60, 10, 8);
  struct Case {
    SensorWindow window;
    cv::Size expected;
  };
  for (const Case& c : {Case{{0, 0, 5, 4}, {2, 2}}, Case{{0, 0, 3, 3}, {1, 1}}, Case{{0, 0, 10, 8}, {5, 4}},
                        Case{{1, 1, 7, 6}, {3, 3}}}) {
    cv::Mat out;
    ASSERT_TRUE(ConvertLinearImage(view, c.window, Scaling(), true, out));
    EXPECT_EQ(out.size(), c.expected) << c.window.width << "x" << c.window.height;
  }
  // An even window is area-averaged per 2x2 block.
  cv::Mat half, full;
  ASSERT_TRUE(ConvertLinearImage(view, SensorWindow{2, 0, 8, 8}, Scaling(), true, half));
  ASSERT_TRUE(ConvertLinearImage(view, SensorWindow{2, 0, 8, 8}, Scaling(), false, full));
  const cv::Vec3f mean = (full.at<cv::Vec3f>(2, 4) + full.at<cv::Vec3f>(2, 5) + full.at<cv::Vec3f>(3, 4) +
                          full.at<cv::Vec3f>(3, 5)) / 4.0f;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(half.at<cv::Vec3f>(1, 2)[k], mean[k], 1e-6);
}

TEST(LinearRawImage, RefusesUnusableViewsAndWindows) {
  const auto data = Components(3, 10, 8, 30);
  EXPECT_EQ(MakeLinearImageView(data.data(), 3, 5, 10, 8).data, nullptr);
  EXPECT_EQ(MakeLinearImageView(data.data(), 2, 60, 10, 8).data, nullptr);
  const LinearImageView view = MakeLinearImageView(data.data(), 3, 60, 10, 8);
  cv::Mat out;
  EXPECT_FALSE(ConvertLinearImage(view, SensorWindow{5, 0, 6, 4}, Scaling(), false, out));
  EXPECT_FALSE(ConvertLinearImage(view, SensorWindow{0, 0, 0, 4}, Scaling(), false, out));
  EXPECT_FALSE(ConvertLinearImage(LinearImageView{}, SensorWindow{0, 0, 2, 2}, Scaling(), false, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vell
