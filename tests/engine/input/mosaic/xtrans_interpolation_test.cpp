#include "engine/input/mosaic/xtrans_interpolation.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/input/mosaic/xtrans_demosaic_options.h"

namespace vell {
namespace {

constexpr int kPattern[6][6] = {
    {1, 2, 1, 1, 0, 1}, {0, 1, 0, 2, 1, 2}, {1, 2, 1, 1, 0, 1},
    {1, 0, 1, 1, 2, 1}, {2, 1, 2, 0, 1, 0}, {1, 0, 1, 1, 2, 1},
};

// A synthetic X-Trans sensor with black 128 and per-channel scales.
struct XTransSensor {
  int width, height;
  std::array<float, 4> scale = {1.0f / 9000, 1.0f / 15000, 1.0f / 11000, 1.0f / 15000};
  std::vector<std::uint16_t> raw;
  SensorSiteTable sites;

  XTransSensor(int w, int h) : width(w), height(h), raw(static_cast<std::size_t>(w) * h) {
    sites.Build([](int r, int c) { return kPattern[r % 6][c % 6]; }, {6, 6}, [](int, int, int) { return 128.0f; },
                {1, 1}, scale, 1);
  }
  void Fill(const std::function<cv::Vec3f(int r, int c)>& rgb) {
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const int colour = kPattern[r % 6][c % 6];
        raw[static_cast<std::size_t>(r) * width + c] =
            cv::saturate_cast<std::uint16_t>(128.0f + rgb(r, c)[colour] / scale[static_cast<std::size_t>(colour)]);
      }
    }
  }
  SensorMosaicView View() const { return SensorMosaicView{raw.data(), static_cast<std::size_t>(width), width, height}; }
};

double MaxDeviation(const cv::Mat& image, const cv::Vec3f& colour) {
  cv::Mat expected(image.size(), CV_32FC3, cv::Scalar(colour[0], colour[1], colour[2]));
  return cv::norm(image, expected, cv::NORM_INF);
}

TEST(XTransInterpolation, CfaTableFollowsTheColourRule) {
  const auto table = BuildXTransCfaTable([](int r, int c) { return kPattern[r][c]; });
  EXPECT_EQ(table[1][3], 2);
  EXPECT_EQ(table[4][3], 0);
  EXPECT_EQ(table[5][5], 1);
}

// A flat patch stays flat and keeps its colour everywhere, edges and
// corners included, for every phase of the window and at half size.
TEST(XTransInterpolation, FlatPatchStaysFlat) {
  const cv::Vec3f patch(0.6f, 0.4f, 0.3f);
  XTransSensor sensor(40, 31);
  sensor.Fill([&](int, int) { return patch; });
  for (int offset = 0; offset < 6; ++offset) {
    const SensorWindow window{offset, 5 - offset, 33, 25};
    cv::Mat base;
    ASSERT_TRUE(InterpolateXTransWeighted(sensor.sites, sensor.View(), window, false, base));
    ASSERT_EQ(base.size(), cv::Size(33, 25));
    EXPECT_LT(MaxDeviation(base, patch), 2e-4) << "offset " << offset;

    cv::Mat half;
    ASSERT_TRUE(InterpolateXTransWeighted(sensor.sites, sensor.View(), window, true, half));
    ASSERT_EQ(half.size(), cv::Size(16, 12));
    EXPECT_LT(MaxDeviation(half, patch), 2e-4);

    cv::Mat blue;
    ASSERT_TRUE(EstimateXTransGuidedBlue(sensor.sites, sensor.View(), window, false, blue));
    ASSERT_EQ(blue.size(), cv::Size(33, 25));
    double lo = 0, hi = 0;
    cv::minMaxLoc(blue, &lo, &hi);
    EXPECT_NEAR(lo, 0.3, 2e-4);
    EXPECT_NEAR(hi, 0.3, 2e-4);
  }
  cv::Mat none;
  EXPECT_FALSE(EstimateXTransGuidedBlue(sensor.sites, sensor.View(), SensorWindow{0, 0, 40, 31}, true, none));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(InterpolateXTransWeighted(sensor.sites, SensorMosaicView{}, SensorWindow{0, 0, 40, 31}, false, none));
  EXPECT_FALSE(InterpolateXTransWeighted(sensor.sites, sensor.View(), SensorWindow{0, 0, 41, 31}, false, none));
}

TEST(XTransInterpolation, OwnChannelIsTheSiteValueAndHalfSizePicksEvenSites) {
  XTransSensor sensor(13, 9);
  sensor.Fill([](int r, int c) {
    const float v = 0.01f * static_cast<float>(r * 13 + c);
    return cv::Vec3f(v, v, v);
  });
  const SensorWindow window{0, 0, 13, 9};
  cv::Mat full, half;
  ASSERT_TRUE(InterpolateXTransWeighted(sensor.sites, sensor.View(), window, false, full));
  ASSERT_TRUE(InterpolateXTransWeighted(sensor.sites, sensor.View(), window, true, half));
  ASSERT_EQ(half.size(), cv::Size(6, 4));
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 13; ++c) {
      const int colour = kPattern[r % 6][c % 6];
      EXPECT_NEAR(full.at<cv::Vec3f>(r, c)[colour], 0.01f * (r * 13 + c), 1e-4);
    }
  }
  // Output (3, 5) stands for window position (6, 10).
  EXPECT_EQ(half.at<cv::Vec3f>(3, 5), full.at<cv::Vec3f>(6, 10));
  EXPECT_EQ(half.at<cv::Vec3f>(1, 2), full.at<cv::Vec3f>(2, 4));
}

TEST(XTransInterpolation, RefinementSelection) {
  cv::Mat image(3, 3, CV_32FC3, cv::Scalar(0, 0, 0.04));
  image.at<cv::Vec3f>(0, 0)[2] = 0.01f;
  struct Case {
    int row, column;
    float threshold;
    bool adaptive;
    bool expected;
  };
  const Case cases[] = {
      {1, 1, 0.04f, false, true},    // at the threshold
      {1, 1, 0.0475f, false, false}, // below, plain method
      {1, 1, 0.0475f, true, true},   // range 0.03 in the 3x3 neighbourhood
      {2, 2, 0.0475f, true, false},  // the dark corner is outside its 3x3
      {0, 0, 0.0475f, true, false},  // below the low threshold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectXTransBlueRefinement(image, c.row, c.column, c.threshold, c.adaptive, 0.035f, 0.025f), c.expected)
        << c.row << "," << c.column << " adaptive " << c.adaptive;
  }
}

TEST(XTransInterpolation, RefinementRunsOnlyWhenSomePixelQualifies) {
  int calls = 0;
  auto estimate = [&calls](cv::Mat& blue) {
    ++calls;
    blue = cv::Mat(1, 3, CV_32FC1, cv::Scalar(0.2));
    return true;
  };
  XTransRefinementSettings settings;

  cv::Mat dim(1, 3, CV_32FC3, cv::Scalar(0.5, 0.5, 0.04));
  EXPECT_FALSE(RefineXTransBlue(dim, kXTransMethodGuidedBlue, settings, estimate));
  EXPECT_FALSE(RefineXTransBlue(dim, kXTransMethodGuidedBlueAdaptive, settings, estimate));
  EXPECT_EQ(calls, 0);

  cv::Mat bright(1, 3, CV_32FC3, cv::Scalar(0.5, 0.5, 0.3));
  for (const char* method : {kXTransMethodWeighted, kXTransMethodLibRaw, "other"}) {
    EXPECT_FALSE(RefineXTransBlue(bright, method, settings, estimate)) << method;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(RefineXTransBlue(bright, kXTransMethodGuidedBlue, settings, estimate));
  EXPECT_EQ(calls, 1);
  EXPECT_FLOAT_EQ(bright.at<cv::Vec3f>(0, 2)[2], 0.2f);
  EXPECT_FLOAT_EQ(bright.at<cv::Vec3f>(0, 2)[0], 0.5f);

  // An estimate of the wrong size leaves the image as it was.
  cv::Mat kept(1, 3, CV_32FC3, cv::Scalar(0.5, 0.5, 0.3));
  EXPECT_FALSE(RefineXTransBlue(kept, kXTransMethodGuidedBlue, settings, [](cv::Mat& blue) {
    blue = cv::Mat(2, 3, CV_32FC1, cv::Scalar(0.9));
    return true;
  }));
  EXPECT_FLOAT_EQ(kept.at<cv::Vec3f>(0, 1)[2], 0.3f);
}

TEST(XTransInterpolation, AdaptivePassSeesBluesAlreadyReplaced) {
  cv::Mat base(1, 3, CV_32FC3, cv::Scalar(0, 0, 0));
  base.at<cv::Vec3f>(0, 1)[2] = 0.04f;
  base.at<cv::Vec3f>(0, 2)[2] = 0.04f;
  auto estimate = [](cv::Mat& blue) {
    blue = cv::Mat(1, 3, CV_32FC1, cv::Scalar(0.2));
    return true;
  };
  ASSERT_TRUE(RefineXTransBlue(base, kXTransMethodGuidedBlueAdaptive, XTransRefinementSettings{}, estimate));
  EXPECT_FLOAT_EQ(base.at<cv::Vec3f>(0, 0)[2], 0.0f);
  EXPECT_FLOAT_EQ(base.at<cv::Vec3f>(0, 1)[2], 0.2f);
  // Its neighbourhood now holds 0.2: replaced as well.
  EXPECT_FLOAT_EQ(base.at<cv::Vec3f>(0, 2)[2], 0.2f);
}

TEST(XTransInterpolation, GuidedBlueFollowsGreenDetail) {
  // Blue tracks green at a constant offset: colour differences are flat, so
  // the guided estimate reproduces the blue exactly where the weighted base
  // blurs it.
  XTransSensor sensor(36, 36);
  auto truth = [](int, int c) {
    const float g = 0.2f + 0.15f * static_cast<float>((c / 3) % 2);
    return cv::Vec3f(0.3f, g, g + 0.1f);
  };
  sensor.Fill(truth);
  const SensorWindow window{0, 0, 36, 36};
  cv::Mat base, blue;
  ASSERT_TRUE(InterpolateXTransWeighted(sensor.sites, sensor.View(), window, false, base));
  ASSERT_TRUE(EstimateXTransGuidedBlue(sensor.sites, sensor.View(), window, false, blue));
  double guidedError = 0, baseError = 0;
  for (int r = 8; r < 28; ++r) {
    for (int c = 8; c < 28; ++c) {
      // Pixels away from the vertical edges of the stripes.
      if (c % 3 != 1) continue;
      guidedError = std::max(guidedError, std::fabs(blue.at<float>(r, c) - truth(r, c)[2]) * 1.0);
      baseError = std::max(baseError, std::fabs(base.at<cv::Vec3f>(r, c)[2] - truth(r, c)[2]) * 1.0);
    }
  }
  EXPECT_LT(guidedError, baseError);
}

}  // namespace
}  // namespace vell
