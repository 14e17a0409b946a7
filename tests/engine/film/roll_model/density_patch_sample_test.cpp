#include "engine/film/roll_model/density_patch_sample.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default density: -log10 of the soft floor (T + sqrt(T^2 + 4 eps^2)) / 2
// with eps 0.001.
double Density(double t) { return -std::log10((t + std::sqrt(t * t + 4e-6)) / 2.0); }

cv::Mat Uniform(int rows, int cols, float value = 0.5f) { return cv::Mat(rows, cols, CV_32FC3, cv::Scalar::all(value)); }

TEST(DensityPatchSample, SideAndPlacement) {
  struct Case {
    const char* name;
    int rows, cols;
    double nx, ny, fraction;
    std::array<double, 4> roi;
  };
  const Case cases[] = {
      // side 0.1 * 800 = 80, the corner pulls the patch to (0, 0)
      {"corner", 800, 1000, 0.0, 0.0, 0.1, {0.0, 0.0, 0.08, 0.1}},
      {"centre", 800, 1000, 0.5, 0.5, 0.1, {0.46, 0.45, 0.08, 0.1}},
      {"right edge", 800, 1000, 1.0, 0.25, 0.1, {0.92, 0.2, 0.08, 0.1}},
      // 0.4 * 10 - 1.5 = 2.5 rounds away from zero to 3
      {"half rounds up", 10, 10, 0.5, 0.4, 0.3, {0.4, 0.3, 0.3, 0.3}},
      // side 0.25 * 10 = 2.5 rounds to 3
      {"side rounds up", 10, 20, 0.0, 1.0, 0.25, {0.0, 0.7, 0.15, 0.3}},
      // x0 = 6 - 4.5 = 1.5, rounded to 2
      {"whole image", 9, 12, 0.5, 0.5, 1.0, {2.0 / 12.0, 0.0, 0.75, 1.0}},
  };
  for (const Case& c : cases) {
    const std::optional<DensityAnchor> anchor = SampleDensityPatch(Uniform(c.rows, c.cols), false, c.nx, c.ny,
                                                                   c.fraction, 0.001);
    ASSERT_TRUE(anchor) << c.name;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(anchor->roi[k], c.roi[k], 1e-12) << c.name << " " << k;
    EXPECT_EQ(anchor->version, 1) << c.name;
    const int side = static_cast<int>(std::lround(c.roi[2] * c.cols));
    EXPECT_EQ(anchor->validPixels, side * side) << c.name;
    EXPECT_TRUE(anchor->sourcePath.empty());
    EXPECT_TRUE(anchor->inputIdentity.empty());
  }
  // 0.002 * 800 = 1.6 gives side 2: too small.
  EXPECT_FALSE(SampleDensityPatch(Uniform(800, 1000), false, 0.0, 0.0, 0.002, 0.001));
}

TEST(DensityPatchSample, CircleTakesThePixelsInsideTheInscribedCircle) {
  // Sides 3, 4 and 5 on a 10 x 10 image: 9, 12 and 21 pixels.
  const std::pair<double, int> cases[] = {{0.3, 9}, {0.4, 12}, {0.5, 21}};
  for (const auto& [fraction, pixels] : cases) {
    // The pixels outside the circle are NaN: they must not count at all.
    cv::Mat image = Uniform(10, 10);
    const int side = static_cast<int>(std::lround(fraction * 10));
    const double half = side / 2.0;
    for (int i = 0; i < side; ++i) {
      for (int j = 0; j < side; ++j) {
        const double dy = i + 0.5 - half;
        const double dx = j + 0.5 - half;
        if (dy * dy + dx * dx > half * half) image.at<cv::Vec3f>(i, j) = cv::Vec3f(kNaNf, kNaNf, kNaNf);
      }
    }
    const std::optional<DensityAnchor> anchor = SampleDensityPatch(image, true, 0.0, 0.0, fraction, 0.001);
    ASSERT_TRUE(anchor) << side;
    EXPECT_EQ(anchor->version, 3);
    EXPECT_EQ(anchor->validPixels, pixels) << side;
    // The square takes the NaN corners too: side 4 loses 4 of 16, more than
    // a fifth (16 - 3 = 13 needed); side 5 loses 4 of 25 (20 needed).
    EXPECT_EQ(SampleDensityPatch(image, false, 0.0, 0.0, fraction, 0.001).has_value(), side != 4) << side;
  }
}

TEST(DensityPatchSample, NonFinitePixelsAndTheUpperMiddleMedian) {
  // A 10 x 10 patch: 20 non-finite pixels still leave 80 >= 100 - 20.
  for (const int bad : {20, 21}) {
    cv::Mat image = Uniform(10, 10);
    for (int k = 0; k < bad; ++k) image.at<cv::Vec3f>(k / 10, k % 10)[k % 3] = k % 2 ? kNaNf : -INFINITY;
    const std::optional<DensityAnchor> anchor = SampleDensityPatch(image, false, 0.5, 0.5, 1.0, 0.001);
    EXPECT_EQ(anchor.has_value(), bad == 20) << bad;
    if (anchor) {
      EXPECT_EQ(anchor->validPixels, 80);
    }
  }

  // 16 samples 0.01 .. 0.16 (green twice, blue reversed): the median is the
  // upper middle one, 0.09.
  cv::Mat image(4, 4, CV_32FC3);
  for (int k = 0; k < 16; ++k) {
    image.at<cv::Vec3f>(k % 4, k / 4) = cv::Vec3f(0.01f * (k + 1), 0.02f * (k + 1), 0.01f * (16 - k));
  }
  const std::optional<DensityAnchor> anchor = SampleDensityPatch(image, false, 0.5, 0.5, 1.0, 0.5);
  ASSERT_TRUE(anchor);
  EXPECT_NEAR(anchor->transmittance[0], 0.09, 1e-7);
  EXPECT_NEAR(anchor->transmittance[1], 0.18, 1e-7);
  EXPECT_NEAR(anchor->transmittance[2], 0.09, 1e-7);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(anchor->rawDensity[c], Density(anchor->transmittance[c]), 1e-12) << c;
  EXPECT_NEAR(anchor->rawDensity[0], 1.045704, 1e-6);
  EXPECT_EQ(anchor->validPixels, 16);
  EXPECT_EQ(anchor->roi, (std::array<double, 4>{0.0, 0.0, 1.0, 1.0}));
  EXPECT_TRUE(IsValidDensityAnchor(*anchor));
}

TEST(DensityPatchSample, BadInputGivesNoAnchor) {
  const cv::Mat good = Uniform(20, 20);
  struct Case {
    const char* name;
    cv::Mat image;
    double nx, ny, fraction, epsilon;
  };
  const Case cases[] = {
      {"empty", cv::Mat(), 0.5, 0.5, 0.5, 0.001},
      {"one channel", cv::Mat(20, 20, CV_32FC1, cv::Scalar(0.5)), 0.5, 0.5, 0.5, 0.001},
      {"doubles", cv::Mat(20, 20, CV_64FC3, cv::Scalar::all(0.5)), 0.5, 0.5, 0.5, 0.001},
      {"nx above 1", good, 1.01, 0.5, 0.5, 0.001},
      {"ny below 0", good, 0.5, -0.01, 0.5, 0.001},
      {"nx NaN", good, kNaN, 0.5, 0.5, 0.001},
      {"fraction 0", good, 0.5, 0.5, 0.0, 0.001},
      {"fraction above 1", good, 0.5, 0.5, 1.5, 0.001},
      {"fraction NaN", good, 0.5, 0.5, kNaN, 0.001},
      {"epsilon 0", good, 0.5, 0.5, 0.5, 0.0},
      {"epsilon negative", good, 0.5, 0.5, 0.5, -1.0},
      {"epsilon infinite", good, 0.5, 0.5, 0.5, std::numeric_limits<double>::infinity()},
      {"too narrow for a side of 3", Uniform(2, 50), 0.5, 0.5, 1.0, 0.001},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(SampleDensityPatch(c.image, false, c.nx, c.ny, c.fraction, c.epsilon)) << c.name;
  }
  const int sizes[] = {1, 2, 3};
  EXPECT_FALSE(SampleDensityPatch(cv::Mat(3, sizes, CV_32FC3, cv::Scalar::all(0.5)), false, 0.5, 0.5, 1.0, 0.001));
}

}  // namespace
}  // namespace vell
