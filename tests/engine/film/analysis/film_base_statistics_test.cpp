#include "engine/film/analysis/film_base_statistics.h"

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/analysis/light_mask.h"

namespace vell {
namespace {

// A frame of dense, busy picture content on which flat film base and light
// openings are painted. Transmittance, CV_32FC3.
class Frame {
 public:
  Frame(int width, int height) : image_(height, width, CV_32FC3) {
    cv::RNG rng(7);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) image_.at<cv::Vec3f>(y, x)[c] = static_cast<float>(0.01 * (1.0 + rng.uniform(0.0, 1.5)));
      }
    }
  }
  // Flat film base of the given transmittance with a little grain.
  Frame& Base(cv::Rect area, cv::Vec3d t) {
    cv::RNG rng(11 + area.x * 7 + area.y);
    for (int y = area.y; y < area.y + area.height; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) {
        for (int c = 0; c < 3; ++c) image_.at<cv::Vec3f>(y, x)[c] = static_cast<float>(t[c] * (1.0 + rng.uniform(-0.01, 0.01)));
      }
    }
    return *this;
  }
  Frame& Light(cv::Rect area) {
    image_(area).setTo(cv::Scalar(1.0, 1.0, 1.0));
    return *this;
  }
  const cv::Mat& image() const { return image_; }

 private:
  cv::Mat image_;
};

int CountIn(const cv::Mat& mask, cv::Rect area) { return cv::countNonZero(mask(area)); }

const cv::Vec3d kBase{0.7, 0.5, 0.3};  // densities 0.155, 0.301, 0.523: sum 0.979

TEST(FilmBaseStatistics, FindsTheBaseBesideTheOpeningsAndItsDensity) {
  const cv::Rect left(60, 0, 30, 150), strip(90, 0, 20, 150);
  const Frame frame = Frame(200, 150).Base(left, kBase).Light(strip);
  const FilmBaseStatistics stats = ComputeFilmBaseStatistics(frame.image(), FilmAnalysisSettings{});

  ASSERT_EQ(stats.baseMask.type(), CV_8UC1);
  ASSERT_EQ(stats.baseMask.size(), frame.image().size());
  EXPECT_TRUE(stats.clean);
  const int inside = CountIn(stats.baseMask, left);
  EXPECT_EQ(cv::countNonZero(stats.baseMask), inside) << "only film base may enter the mask";
  EXPECT_GT(inside, 0.8 * left.area());
  EXPECT_NEAR(stats.coverage, inside / 30000.0, 1e-12);
  double top = 0.0;
  cv::minMaxLoc(stats.baseMask, nullptr, &top);
  EXPECT_EQ(top, 1.0);
  // -log10 of the painted transmittance (grain is symmetric around it).
  EXPECT_NEAR(stats.baseDensity[0], -std::log10(0.7), 2e-3);
  EXPECT_NEAR(stats.baseDensity[1], -std::log10(0.5), 2e-3);
  EXPECT_NEAR(stats.baseDensity[2], -std::log10(0.3), 2e-3);
  EXPECT_LT(stats.densityShift, 1e-5) << "full light is density 0 but for the soft floor";
}

TEST(FilmBaseStatistics, KeepsOnlyRegionsWithinTheMarginOfTheLowest) {
  // Right of the strip the base is denser by 0.25 in summed density.
  const double step = std::pow(10.0, -0.25 / 3.0);
  const cv::Vec3d denser{kBase[0] * step, kBase[1] * step, kBase[2] * step};
  const cv::Rect left(60, 0, 30, 150), strip(90, 0, 20, 150), right(110, 0, 30, 150);
  const Frame frame = Frame(200, 150).Base(left, kBase).Light(strip).Base(right, denser);
  FilmAnalysisSettings settings;
  settings.baseSumPercentile = 60.0;  // both levels under the ceiling: only the margin decides

  FilmBaseStatistics stats = ComputeFilmBaseStatistics(frame.image(), settings);
  EXPECT_GT(CountIn(stats.baseMask, left), 0.8 * left.area());
  EXPECT_EQ(CountIn(stats.baseMask, right), 0);

  settings.baseSumMargin = 0.3f;
  stats = ComputeFilmBaseStatistics(frame.image(), settings);
  EXPECT_GT(CountIn(stats.baseMask, right), 0.8 * right.area()) << "within a wider margin both count";
}

TEST(FilmBaseStatistics, WithoutOpeningsOnlyLargeBorderRegionsCount) {
  const cv::Rect border(0, 0, 40, 150), inner(100, 40, 40, 60);
  const Frame frame = Frame(200, 150).Base(border, kBase).Base(inner, kBase);
  ASSERT_EQ(cv::countNonZero(ComputeLightMask(frame.image(), FilmAnalysisSettings{}) == 0), 0);
  const FilmBaseStatistics stats = ComputeFilmBaseStatistics(frame.image(), FilmAnalysisSettings{});
  EXPECT_GT(CountIn(stats.baseMask, border), 0.8 * border.area());
  EXPECT_EQ(CountIn(stats.baseMask, inner), 0) << "an inner patch without light beside it is not base";
}

TEST(FilmBaseStatistics, TooLittleBaseIsNotClean) {
  // 400 x 400 pixels: a 20 x 20 base patch is 0.25 %, under the 0.3 % needed.
  const cv::Rect strip(190, 0, 20, 400);
  FilmBaseStatistics stats = ComputeFilmBaseStatistics(
      Frame(400, 400).Light(strip).Base(cv::Rect(170, 100, 20, 20), kBase).image(), FilmAnalysisSettings{});
  EXPECT_GT(stats.coverage, 0.0);
  EXPECT_LE(stats.coverage, 0.0025);
  EXPECT_FALSE(stats.clean);

  stats = ComputeFilmBaseStatistics(Frame(400, 400).Light(strip).Base(cv::Rect(160, 100, 30, 40), kBase).image(),
                                    FilmAnalysisSettings{});
  EXPECT_GT(stats.coverage, 0.003);
  EXPECT_TRUE(stats.clean);
}

TEST(FilmBaseStatistics, SwitchedOffOrEmptyReturnsAtOnce) {
  FilmAnalysisSettings off;
  off.baseDetection = false;
  const Frame frame = Frame(200, 150).Base(cv::Rect(60, 0, 30, 150), kBase).Light(cv::Rect(90, 0, 20, 150));
  const FilmBaseStatistics stats = ComputeFilmBaseStatistics(frame.image(), off);
  EXPECT_FALSE(stats.clean);
  EXPECT_EQ(stats.coverage, 0.0);
  EXPECT_EQ(cv::countNonZero(stats.baseMask), 0);
  EXPECT_FALSE(ComputeFilmBaseStatistics(cv::Mat(0, 0, CV_32FC3), FilmAnalysisSettings{}).clean);
}

TEST(FilmBaseStatistics, BrighterThanFullLightIsShiftedToZero) {
  cv::Mat image(10, 10, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  image.at<cv::Vec3f>(3, 3) = cv::Vec3f(4.0f, 1.0f, 1.0f);  // density -0.602 in red
  const FilmBaseStatistics stats = ComputeFilmBaseStatistics(image, FilmAnalysisSettings{});
  EXPECT_NEAR(stats.densityShift, std::log10(4.0), 1e-3);
}

TEST(LightMask, MarksNearlyClippedPixelsAndDropsIsolatedOnes) {
  Frame frame(60, 40);
  frame.Light(cv::Rect(20, 0, 10, 40));
  cv::Mat image = frame.image().clone();
  image.at<cv::Vec3f>(5, 5) = cv::Vec3f(1.0f, 1.0f, 1.0f);  // one clipped pixel in the picture
  const cv::Mat mask = ComputeLightMask(image, FilmAnalysisSettings{});
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(20, 0, 10, 40))), 0);
  EXPECT_EQ(cv::countNonZero(mask == 0), 400) << "the isolated pixel stays film";

  FilmAnalysisSettings off;
  off.lightDetection = false;
  EXPECT_EQ(cv::countNonZero(ComputeLightMask(image, off)), 2400);
  // Unbalanced light (a raw capture's openings) is still light.
  cv::Mat tinted = frame.image().clone();
  tinted(cv::Rect(20, 0, 10, 40)).setTo(cv::Scalar(0.5, 1.0, 0.75));
  EXPECT_EQ(cv::countNonZero(ComputeLightMask(tinted, FilmAnalysisSettings{}) == 0), 400);
}

TEST(MeanUnitDirection, AveragesUnitVectorsOfMaskedPixels) {
  cv::Mat image(1, 4, CV_32FC3);
  image.at<cv::Vec3f>(0, 0) = cv::Vec3f(3.0f, 0.0f, 4.0f);  // (0.6, 0, 0.8)
  image.at<cv::Vec3f>(0, 1) = cv::Vec3f(0.0f, 2.0f, 0.0f);  // (0, 1, 0)
  image.at<cv::Vec3f>(0, 2) = cv::Vec3f(0.0f, 0.0f, 0.0f);  // no direction
  image.at<cv::Vec3f>(0, 3) = cv::Vec3f(9.0f, 9.0f, 9.0f);  // masked out
  const cv::Mat mask = (cv::Mat_<std::uint8_t>(1, 4) << 1, 255, 1, 0);
  const UnitDirection d = MeanUnitDirection(image, mask);
  EXPECT_EQ(d.count, 2);
  EXPECT_NEAR(d.mean[0], 0.3, 1e-7);
  EXPECT_NEAR(d.mean[1], 0.5, 1e-7);
  EXPECT_NEAR(d.mean[2], 0.4, 1e-7);
  EXPECT_EQ(MeanUnitDirection(image, cv::Mat::zeros(1, 4, CV_8UC1)).count, 0);
}

}  // namespace
}  // namespace vell
