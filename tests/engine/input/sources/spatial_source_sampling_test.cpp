#include "engine/input/sources/spatial_source_sampling.h"

#include <stdexcept>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

SpatialSourceMap Identity(int width, int height) {
  SpatialSourceMap map;
  map.sourceWidth = map.outputWidth = width;
  map.sourceHeight = map.outputHeight = height;
  return map;
}

cv::Mat Noise(int width, int height) {
  cv::Mat image(height, width, CV_32FC3);
  cv::RNG rng(3);
  rng.fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
  return image;
}

std::string Thrown(const cv::Mat& region, const SpatialSourceMap& map) {
  try {
    ApplySpatialSourceMap(region, map);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(SpatialSourceSampling, IdentityCopiesTheSource) {
  const cv::Mat source = Noise(17, 9);
  const cv::Mat output = ApplySpatialSourceMap(source, Identity(17, 9));
  EXPECT_EQ(cv::norm(output, source, cv::NORM_INF), 0.0);
  EXPECT_EQ(ComputeSpatialSourceFootprint(Identity(17, 9)), cv::Rect(0, 0, 17, 9));
}

TEST(SpatialSourceSampling, Validity) {
  struct Case {
    const char* name;
    SpatialSourceMap map;
    bool valid;
  };
  std::vector<Case> cases;
  SpatialSourceMap m = Identity(8, 8);
  m.samplesX = 1024;
  cases.push_back({"1024 samples", m, true});
  m.samplesX = 1025;
  cases.push_back({"1025 samples", m, false});
  m = Identity(8, 8);
  m.inputOriginX = 8;
  cases.push_back({"region origin outside the source", m, false});
  m = Identity(8, 8);
  m.projective = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  cases.push_back({"singular", m, false});
  // w = 1 - 0.2 x: positive at x = 0 and 4, negative at x = 7.
  m = Identity(8, 8);
  m.projective = {1, 0, 0, 0, 1, 0, -0.2f, 0, 1};
  cases.push_back({"denominator changes sign", m, false});
  // w = 1 - x / 7 is exactly 0 at the last column.
  m.projective = {1, 0, 0, 0, 1, 0, -1.0f / 8.0f, 0, 1};
  m.outputWidth = 9;
  cases.push_back({"denominator 0 at a corner", m, false});
  m = Identity(8, 8);
  m.projective[2] = std::numeric_limits<float>::infinity();
  cases.push_back({"infinite entry", m, false});
  m = Identity(8, 8);
  m.radial[1].k[1] = -0.4f;  // 1 - 1.2 is not above 0.05
  cases.push_back({"k2 -0.4", m, false});
  m.radial[1].k[1] = -0.3f;  // 0.1
  cases.push_back({"k2 -0.3", m, true});
  m = Identity(8, 8);
  m.radial[2].radiusNormaliser = 0.0f;
  cases.push_back({"no radius", m, false});
  m = Identity(8, 8);
  m.outputOriginX = (1 << 24) - 8;
  cases.push_back({"output reaches 2^24", m, true});
  m.outputOriginX += 1;
  cases.push_back({"output beyond 2^24", m, false});
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidSpatialSourceMap(c.map), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(Thrown(Noise(8, 8), c.map), "invalid_spatial_map") << c.name;
      EXPECT_FALSE(ComputeSpatialSourceFootprint(c.map)) << c.name;
    }
  }
}

TEST(SpatialSourceSampling, SubSamplesAndDroppedSamples) {
  // One bright column: two samples a quarter pixel either side of its
  // centre each read three quarters of it.
  cv::Mat source(4, 8, CV_32FC3, cv::Scalar::all(0.0));
  source.col(3).setTo(cv::Scalar::all(1.0));
  SpatialSourceMap map = Identity(8, 4);
  map.samplesX = 2;
  cv::Mat output = ApplySpatialSourceMap(source, map);
  EXPECT_FLOAT_EQ(output.at<cv::Vec3f>(1, 3)[0], 0.75f);
  EXPECT_FLOAT_EQ(output.at<cv::Vec3f>(1, 2)[1], 0.125f);

  // The first pixel's left sample falls before the source: it adds nothing
  // but still counts, half brightness.
  const cv::Mat white(4, 8, CV_32FC3, cv::Scalar::all(1.0));
  output = ApplySpatialSourceMap(white, map);
  EXPECT_FLOAT_EQ(output.at<cv::Vec3f>(2, 0)[2], 0.5f);
  EXPECT_FLOAT_EQ(output.at<cv::Vec3f>(2, 1)[2], 1.0f);

  // Beyond the lens circle: black corners, a lit centre.
  SpatialSourceMap lens = Identity(8, 4);
  for (SpatialRadialTerm& t : lens.radial) {
    t.centerX = 3.5f;
    t.centerY = 1.5f;
    t.radiusNormaliser = 0.3f;
    t.k[1] = 0.01f;
  }
  output = ApplySpatialSourceMap(white, lens);
  EXPECT_EQ(output.at<cv::Vec3f>(0, 0), cv::Vec3f(0, 0, 0));
  EXPECT_EQ(output.at<cv::Vec3f>(3, 7), cv::Vec3f(0, 0, 0));
  EXPECT_GT(output.at<cv::Vec3f>(1, 3)[0], 0.99f);
}

TEST(SpatialSourceSampling, HalfPixelEdge) {
  const cv::Mat source = Noise(8, 4);
  SpatialSourceMap map = Identity(8, 4);
  map.projective[2] = -0.5f;
  map.edgeTolerance = 1;
  cv::Mat output = ApplySpatialSourceMap(source, map);
  EXPECT_EQ(output.at<cv::Vec3f>(2, 0), source.at<cv::Vec3f>(2, 0)) << "-0.5 is clamped to 0";
  map.edgeTolerance = 0;
  map.projective[2] = -0.01f;
  output = ApplySpatialSourceMap(source, map);
  EXPECT_EQ(output.at<cv::Vec3f>(2, 0), cv::Vec3f(0, 0, 0)) << "-0.01 is dropped";
}

TEST(SpatialSourceSampling, RegionsAndFootprints) {
  // Output 4 x 4 reading source columns 10 to 13, rows 5 to 8; the bounds
  // rounded outward reach one pixel further on either side.
  SpatialSourceMap map = Identity(32, 16);
  map.outputWidth = map.outputHeight = 4;
  map.projective[2] = 10.0f;
  map.projective[5] = 5.0f;
  ASSERT_EQ(ComputeSpatialSourceFootprint(map), cv::Rect(9, 4, 6, 6));
  const cv::Mat whole = Noise(32, 16);
  const cv::Mat expected = ApplySpatialSourceMap(whole, map);
  EXPECT_EQ(cv::norm(expected, whole(cv::Rect(10, 5, 4, 4)), cv::NORM_INF), 0.0);

  // The footprint alone, handed over as the region, gives the same output.
  SpatialSourceMap strict = map;
  strict.edgeTolerance = 1;
  strict.inputOriginX = 9;
  strict.inputOriginY = 4;
  EXPECT_EQ(cv::norm(ApplySpatialSourceMap(whole(cv::Rect(9, 4, 6, 6)).clone(), strict), expected, cv::NORM_INF),
            0.0);
  // Half a pixel further right the footprint ends at column 14: a region
  // ending at 13 is refused with the flag; without it the samples beyond
  // the region are dropped.
  const cv::Mat shortRegion = whole(cv::Rect(9, 4, 5, 6)).clone();
  strict.projective[2] = 10.5f;
  EXPECT_EQ(Thrown(shortRegion, strict), "spatial_source_footprint_not_covered");
  SpatialSourceMap loose = strict;
  loose.edgeTolerance = 0;
  const cv::Mat partial = ApplySpatialSourceMap(shortRegion, loose);
  EXPECT_EQ(partial.at<cv::Vec3f>(0, 3), cv::Vec3f(0, 0, 0));
  EXPECT_NE(partial.at<cv::Vec3f>(0, 2), cv::Vec3f(0, 0, 0));

  // Projective maps have no footprint, so with the flag they are refused.
  SpatialSourceMap projective = Identity(8, 8);
  projective.projective[6] = 0.01f;
  EXPECT_FALSE(ComputeSpatialSourceFootprint(projective));
  projective.edgeTolerance = 1;
  EXPECT_EQ(Thrown(Noise(8, 8), projective), "spatial_source_footprint_not_covered");

  // Wholly outside the source: the smallest rectangle.
  SpatialSourceMap outside = Identity(8, 8);
  outside.projective[2] = 100.0f;
  EXPECT_EQ(ComputeSpatialSourceFootprint(outside), cv::Rect(0, 0, 1, 1));

  // A region larger than what remains of the source, or of another type.
  SpatialSourceMap shifted = Identity(8, 8);
  shifted.inputOriginX = 2;
  EXPECT_EQ(Thrown(Noise(8, 8), shifted), "invalid_spatial_source_region");
  EXPECT_EQ(Thrown(cv::Mat(8, 8, CV_32FC1, cv::Scalar(0)), Identity(8, 8)), "invalid_spatial_source_region");
  EXPECT_TRUE(ApplySpatialSourceMap(cv::Mat(), Identity(8, 8)).empty());
}

TEST(SpatialSourceSampling, FinalizedMapsSampleEnoughAndSetTheEdge) {
  SpatialSourceMap map = Identity(64, 64);
  map.outputWidth = map.outputHeight = 16;
  map.projective[0] = 4.0f;  // 4 source pixels per output pixel across
  std::optional<SpatialSourceMap> finished = FinalizeSpatialSourceMap(map);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->samplesX, 8);
  EXPECT_EQ(finished->samplesY, 1);
  EXPECT_EQ(finished->edgeTolerance, 1);
  // A radial term magnifies: (1 + 3 * 0.5) * 1 = 2.5 on top of scale 1.
  map = Identity(64, 64);
  map.radial[0].k[1] = 0.5f;
  finished = FinalizeSpatialSourceMap(map);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->samplesX, 5);
  EXPECT_EQ(finished->samplesY, 5);
  // More than 512 source pixels per output pixel, or a projective map.
  map = Identity(64, 64);
  map.projective[4] = 600.0f;
  EXPECT_FALSE(FinalizeSpatialSourceMap(map));
  map = Identity(64, 64);
  map.projective[6] = 0.001f;
  EXPECT_FALSE(FinalizeSpatialSourceMap(map));
}

}  // namespace
}  // namespace vell
