#include "engine/input/flatfield/flat_field_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <opencv2/core.hpp>

namespace vell {
namespace {

// A calibration over a visible area of `width` x `height` whose gain at
// node (i, j) is gainAt(i, j) on every channel, confidence 1.
FlatFieldCalibration Calibration(std::uint32_t width, std::uint32_t height, std::uint32_t gw, std::uint32_t gh,
                                 const std::function<float(std::uint32_t, std::uint32_t)>& gainAt) {
  FlatFieldCalibration c;
  c.cameraMake = "Maker";
  c.cameraModel = "Model";
  c.sensorFamily = "bayer";
  c.rawPipelineFamily = "standard_bayer";
  c.primaryInputSha256 = std::string(64, 'a');
  c.visibleWidth = width;
  c.visibleHeight = height;
  c.gridWidth = gw;
  c.gridHeight = gh;
  for (std::uint32_t j = 0; j < gh; ++j) {
    for (std::uint32_t i = 0; i < gw; ++i) {
      const float g = gainAt(i, j);
      c.gains.insert(c.gains.end(), {g, g, g});
      c.confidence.push_back(1.0f);
    }
  }
  return c;
}

TEST(FlatFieldSample, NodesSitOnTheFirstAndLastVisiblePixels) {
  const FlatFieldCalibration c = Calibration(101, 51, 3, 2, [](std::uint32_t i, std::uint32_t j) {
    return 1.0f + static_cast<float>(i) * 0.5f + static_cast<float>(j) * 0.25f;
  });
  struct Case {
    double x, y;
    float gain, confidence;
  };
  const Case cases[] = {
      {0.0, 0.0, 1.0f, 1.0f},      // node (0, 0) alone
      {100.0, 50.0, 2.25f, 1.0f},  // last node alone
      {50.0, 0.0, 1.5f, 1.0f},     // middle node of the first row
      {25.0, 25.0, 1.375f, 1.0f},  // bilinear between four nodes
      {-0.5, 0.0, 1.0f, 0.0f},     // outside: neutral
      {101.0, 0.0, 1.0f, 0.0f},    // at the visible width: neutral
      {0.0, std::numeric_limits<double>::quiet_NaN(), 1.0f, 0.0f},
  };
  for (const Case& k : cases) {
    float confidence = -1.0f;
    const auto g = SampleFlatFieldGain(c, &confidence, k.x, k.y);
    EXPECT_NEAR(g[0], k.gain, 1e-5) << k.x << "," << k.y;
    EXPECT_EQ(g[0], g[2]);
    EXPECT_NEAR(confidence, k.confidence, 1e-6) << k.x << "," << k.y;
  }
}

TEST(FlatFieldSample, ConfidenceBlendsTheGainTowardsOne) {
  FlatFieldCalibration c = Calibration(10, 10, 2, 2, [](std::uint32_t, std::uint32_t) { return 2.0f; });
  c.confidence.assign(4, 0.5f);
  float confidence = 0.0f;
  EXPECT_NEAR(SampleFlatFieldGain(c, &confidence, 3.0, 4.0)[1], 1.5f, 1e-6);
  EXPECT_NEAR(confidence, 0.5f, 1e-6);
}

TEST(FlatFieldApply, RefusesBadInputAndLeavesTheTileUnchanged) {
  const FlatFieldCalibration good = Calibration(16, 8, 2, 2, [](std::uint32_t, std::uint32_t) { return 2.0f; });
  FlatFieldCalibration mono = good;
  mono.sensorFamily = "mono";
  FlatFieldCalibration badGrid = good;
  badGrid.gridWidth = 1;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    const FlatFieldCalibration* calibration;
    int type;
    cv::Size size;
    float ox, oy, sx, sy;
    const char* message;
  };
  const Case cases[] = {
      {"rgb tile wanted", &good, CV_32FC1, {4, 4}, 0, 0, 1, 1, "flat-field apply requires CV_32FC3"},
      {"mono tile wanted", &mono, CV_32FC3, {4, 4}, 0, 0, 1, 1, "flat-field apply requires CV_32FC1"},
      {"invalid calibration", &badGrid, CV_32FC3, {4, 4}, 0, 0, 1, 1, "flat-field grid dimensions are invalid"},
      {"not finite", &good, CV_32FC3, {4, 4}, nan, 0, 1, 1, "flat-field sampling transform is not finite"},
      {"negative origin", &good, CV_32FC3, {4, 4}, 0, -1, 1, 1, "flat-field sampling transform is invalid"},
      {"zero step", &good, CV_32FC3, {4, 4}, 0, 0, 0, 1, "flat-field sampling transform is invalid"},
      {"one past the width", &good, CV_32FC3, {17, 4}, 0, 0, 1, 1, "flat-field tile is outside visible geometry"},
      {"half step past the height", &good, CV_32FC3, {8, 5}, 0.5f, 0.5f, 2, 2,
       "flat-field tile is outside visible geometry"},
  };
  for (const Case& k : cases) {
    cv::Mat tile(k.size, k.type, cv::Scalar::all(0.25));
    const cv::Mat before = tile.clone();
    std::string message;
    EXPECT_FALSE(ApplyFlatFieldCorrection(tile, *k.calibration, &message, k.ox, k.oy, k.sx, k.sy)) << k.name;
    EXPECT_EQ(message, k.message) << k.name;
    EXPECT_EQ(cv::norm(tile, before, cv::NORM_INF), 0.0) << k.name;
  }
}

TEST(FlatFieldApply, MultipliesEachPixelByItsSampledGain) {
  const FlatFieldCalibration c = Calibration(33, 17, 5, 3, [](std::uint32_t i, std::uint32_t j) {
    return 0.5f + 0.25f * static_cast<float>(i) + 0.1f * static_cast<float>(j);
  });
  // A tile at (3, 1) sampled every second pixel, as a half-size decode does.
  cv::Mat tile(8, 15, CV_32FC3);
  cv::randu(tile, 0.0, 1.0);
  const cv::Mat before = tile.clone();
  std::string message = "stale";
  ASSERT_TRUE(ApplyFlatFieldCorrection(tile, c, &message, 3.0f, 1.0f, 2.0f, 2.0f)) << message;
  EXPECT_TRUE(message.empty());
  for (int y = 0; y < tile.rows; ++y) {
    for (int x = 0; x < tile.cols; ++x) {
      const auto g = SampleFlatFieldGain(c, nullptr, 3.0 + 2.0 * x, 1.0 + 2.0 * y);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(tile.at<cv::Vec3f>(y, x)[ch], before.at<cv::Vec3f>(y, x)[ch] * g[static_cast<std::size_t>(ch)],
                    1e-6);
      }
    }
  }
  // Mono calibrations work on single-channel tiles with the first gain.
  FlatFieldCalibration mono = c;
  mono.sensorFamily = "mono";
  cv::Mat plane(4, 4, CV_32FC1, cv::Scalar(0.5));
  ASSERT_TRUE(ApplyFlatFieldCorrection(plane, mono, nullptr, 0.0f, 0.0f, 1.0f, 1.0f));
  EXPECT_NEAR(plane.at<float>(0, 0), 0.25f, 1e-6);
}

}  // namespace
}  // namespace vell
