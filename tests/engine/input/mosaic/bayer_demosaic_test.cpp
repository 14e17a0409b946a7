#include "engine/input/mosaic/bayer_demosaic.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vell {
namespace {

// A synthetic sensor: 2x2 CFA `cell` (raw coordinates), black 256 on every
// site, per-channel scales, and raw samples chosen so that each site
// normalises to the colour of a flat patch.
struct Sensor {
  std::array<int, 4> cell;
  std::array<float, 4> scale = {1.0f / 8000, 1.0f / 16000, 1.0f / 12000, 1.0f / 16000};
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> raw;
  SensorSiteTable sites;

  Sensor(std::array<int, 4> cfa, int w, int h) : cell(cfa), width(w), height(h) {
    raw.assign(static_cast<std::size_t>(w) * h, 0);
    sites.Build([this](int r, int c) { return cell[(r & 1) * 2 + (c & 1)]; }, {2, 2},
                [](int, int, int) { return 256.0f; }, {1, 1}, scale, 0);
  }
  SensorMosaicView View() const { return SensorMosaicView{raw.data(), static_cast<std::size_t>(width), width, height}; }
  int ColourAt(int r, int c) const { return cell[(r & 1) * 2 + (c & 1)]; }
  void Fill(const std::function<cv::Vec3f(int r, int c)>& rgb) {
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const int colour = ColourAt(r, c);
        const int k = colour == 3 ? 1 : colour;
        const float value = rgb(r, c)[k];
        raw[static_cast<std::size_t>(r) * width + c] =
            cv::saturate_cast<std::uint16_t>(256.0f + value / scale[static_cast<std::size_t>(colour)]);
      }
    }
  }
};

const std::array<int, 4> kRggb = {0, 1, 3, 2};
const std::array<int, 4> kBggr = {2, 1, 3, 0};
const std::array<int, 4> kGrbg = {1, 0, 2, 3};
const std::array<int, 4> kGbrg = {3, 2, 0, 1};

TEST(BayerDemosaic, ConversionCodes) {
  struct Case {
    std::array<int, 4> cell;
    const char* method;
    int code;
  };
  const Case cases[] = {
      {kRggb, kBayerMethodBilinear, 48}, {kBggr, kBayerMethodBilinear, 46}, {kGrbg, kBayerMethodBilinear, 49},
      {kGbrg, kBayerMethodBilinear, 47}, {kRggb, kBayerMethodEdgeAware, 137}, {kBggr, kBayerMethodEdgeAware, 135},
      {kGrbg, kBayerMethodEdgeAware, 138}, {kGbrg, kBayerMethodEdgeAware, 136}, {kRggb, kBayerMethodVng, 64},
      {kBggr, kBayerMethodVng, 62},      {kGrbg, kBayerMethodVng, 65},      {kGbrg, kBayerMethodVng, 63},
      {kRggb, "something_else", 48},     {{0, 3, 1, 2}, kBayerMethodBilinear, 48},
      {{0, 1, 1, 0}, kBayerMethodBilinear, -1}, {{0, 2, 1, 1}, kBayerMethodBilinear, -1},
      {{1, 1, 1, 1}, kBayerMethodVng, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(BayerDemosaicCode(c.cell, c.method), c.code) << c.method;
}

// A flat, coloured patch stays flat and keeps its colour in every CFA phase,
// whole or tiled, and whichever raw cell the window starts on.
TEST(BayerDemosaic, FlatPatchKeepsItsColourInEveryPhase) {
  const cv::Vec3f patch(0.8f, 0.45f, 0.2f);
  for (const auto& cell : {kRggb, kBggr, kGrbg, kGbrg}) {
    Sensor sensor(cell, 40, 30);
    sensor.Fill([&](int, int) { return patch; });
    for (const SensorWindow window : {SensorWindow{0, 0, 40, 30}, SensorWindow{1, 0, 38, 28},
                                      SensorWindow{0, 1, 38, 28}, SensorWindow{3, 5, 30, 20}}) {
      for (const char* method : {kBayerMethodBilinear, kBayerMethodEdgeAware}) {
        cv::Mat out;
        ASSERT_TRUE(DemosaicBayerWhole(sensor.sites, sensor.View(), window, method, 1.0f, nullptr, out, nullptr));
        ASSERT_EQ(out.type(), CV_32FC3);
        ASSERT_EQ(out.size(), cv::Size(window.width, window.height));
        cv::Mat diff = out.reshape(1) - cv::Mat(out.size(), CV_32FC3, cv::Scalar(patch[0], patch[1], patch[2])).reshape(1);
        EXPECT_LT(cv::norm(diff, cv::NORM_INF), 2e-4) << method << " cell " << cell[0] << cell[1] << cell[2] << cell[3];
      }
      cv::Mat tiled;
      ASSERT_TRUE(DemosaicBayerTiled(sensor.sites, sensor.View(), window, 1.0f, nullptr, tiled, nullptr));
      EXPECT_NEAR(tiled.at<cv::Vec3f>(7, 9)[0], patch[0], 2e-4);
      EXPECT_NEAR(tiled.at<cv::Vec3f>(7, 9)[2], patch[2], 2e-4);
    }
  }
}

TEST(BayerDemosaic, TiledMatchesWholeAcrossTileSeams) {
  Sensor sensor(kGrbg, 2100, 1100);
  cv::RNG rng(3);
  sensor.Fill([&](int, int) {
    return cv::Vec3f(rng.uniform(0.0f, 1.0f), rng.uniform(0.0f, 1.0f), rng.uniform(0.0f, 1.0f));
  });
  const SensorWindow window{2, 2, 2094, 1096};
  cv::Mat whole, tiled;
  DemosaicCounters counters;
  ASSERT_TRUE(DemosaicBayerWhole(sensor.sites, sensor.View(), window, kBayerMethodBilinear, 1.0f, nullptr, whole, nullptr));
  ASSERT_TRUE(DemosaicBayerTiled(sensor.sites, sensor.View(), window, 1.0f, nullptr, tiled, &counters));
  EXPECT_EQ(cv::norm(whole, tiled, cv::NORM_INF), 0.0);
  EXPECT_TRUE(counters.tiled);
  EXPECT_EQ(counters.outputBytes, 2094ull * 1096 * 12);
  EXPECT_EQ(counters.demosaicedBytes, 2050ull * 1026 * 6);  // first tile with its margins
}

TEST(BayerDemosaic, ValuesAboveTheCeilingAreClippedBeforeQuantisation) {
  Sensor sensor(kGrbg, 16, 16);
  sensor.Fill([](int r, int c) { return (r + c) % 5 == 0 ? cv::Vec3f(3.0f, 2.5f, 1.7f) : cv::Vec3f(0.3f, 0.9f, 1.2f); });
  for (const char* method : {kBayerMethodBilinear, kBayerMethodVng}) {
    for (float ceiling : {1.0f, 1.5f}) {
      cv::Mat out;
      ASSERT_TRUE(DemosaicBayerWhole(sensor.sites, sensor.View(), SensorWindow{0, 0, 16, 16}, method, ceiling, nullptr,
                                     out, nullptr));
      double minimum = 0, maximum = 0;
      cv::minMaxLoc(out.reshape(1), &minimum, &maximum);
      EXPECT_LE(maximum, ceiling * (1 + 1e-6)) << method;
      EXPECT_GT(maximum, ceiling * 0.99) << method;
    }
  }
  // The VNG result comes from an 8-bit intermediate: steps of ceiling / 255.
  cv::Mat vng;
  ASSERT_TRUE(DemosaicBayerWhole(sensor.sites, sensor.View(), SensorWindow{0, 0, 16, 16}, kBayerMethodVng, 1.0f, nullptr,
                                 vng, nullptr));
  const float v = vng.at<cv::Vec3f>(8, 8)[1] * 255.0f;
  EXPECT_NEAR(v, std::round(v), 1e-3);

  cv::Mat out;
  for (float bad : {0.5f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_FALSE(DemosaicBayerWhole(sensor.sites, sensor.View(), SensorWindow{0, 0, 16, 16}, kBayerMethodBilinear, bad,
                                    nullptr, out, nullptr));
    EXPECT_FALSE(DemosaicBayerTiled(sensor.sites, sensor.View(), SensorWindow{0, 0, 16, 16}, bad, nullptr, out, nullptr));
  }
  Sensor notBayer({0, 1, 1, 0}, 8, 8);
  EXPECT_FALSE(DemosaicBayerWhole(notBayer.sites, notBayer.View(), SensorWindow{0, 0, 8, 8}, kBayerMethodBilinear, 1.0f,
                                  nullptr, out, nullptr));
}

TEST(BayerDemosaic, TileGeometry) {
  const auto tiles = FullFrameDemosaicTiles(4000, 3000);
  ASSERT_EQ(tiles.size(), 6u);
  EXPECT_EQ(tiles[0].coreWidth, 2048);
  EXPECT_EQ(tiles[1].coreX, 2048);
  EXPECT_EQ(tiles[1].coreWidth, 1952);
  EXPECT_EQ(tiles[1].x, 2046);
  EXPECT_EQ(tiles[1].width, 4000 - 2046);
  EXPECT_EQ(tiles[0].width, 2050);
  EXPECT_EQ(tiles[2].coreY, 1024);
  EXPECT_EQ(tiles[2].y, 1022);
  EXPECT_EQ(tiles[4].coreY, 2048);
  EXPECT_EQ(tiles[4].coreHeight, 952);
  EXPECT_EQ(tiles[4].height, 3000 - 2046);

  // Regions: a rect at the right edge gets no right margin; one starting at
  // column 1 is extended from column 0, one at column 5 from column 2.
  auto right = RegionDemosaicTiles(100, 50, 90, 10, 10, 5);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].x + right[0].width, 100);
  EXPECT_EQ(right[0].x, 88);
  EXPECT_EQ(RegionDemosaicTiles(100, 50, 1, 0, 10, 5)[0].x, 0);
  EXPECT_EQ(RegionDemosaicTiles(100, 50, 5, 7, 10, 5)[0].x, 2);
  EXPECT_EQ(RegionDemosaicTiles(100, 50, 5, 7, 10, 5)[0].y, 4);
}

TEST(BayerDemosaic, RegionMatchesTheWholeFrame) {
  Sensor sensor(kBggr, 64, 48);
  cv::RNG rng(9);
  sensor.Fill([&](int, int) { return cv::Vec3f(rng.uniform(0.f, 1.f), rng.uniform(0.f, 1.f), rng.uniform(0.f, 1.f)); });
  cv::Mat whole;
  ASSERT_TRUE(DemosaicBayerWhole(sensor.sites, sensor.View(), SensorWindow{0, 0, 64, 48}, kBayerMethodBilinear, 1.0f,
                                 nullptr, whole, nullptr));
  auto fill = [&](const DemosaicTile& t, cv::Mat& tile16) {
    sensor.sites.NormaliseQuantised(sensor.View(), SensorWindow{t.x, t.y, t.width, t.height}, 1.0f, tile16);
    return true;
  };
  const int code = BayerDemosaicCode(kBggr, kBayerMethodBilinear);
  for (const cv::Rect rect : {cv::Rect(1, 3, 20, 11), cv::Rect(40, 30, 24, 18), cv::Rect(0, 0, 64, 48)}) {
    cv::Mat region;
    ASSERT_TRUE(DemosaicRegionTiled(64, 48, code, rect.x, rect.y, rect.width, rect.height, 1.0f, fill, region));
    EXPECT_EQ(cv::norm(region, whole(rect), cv::NORM_INF), 0.0) << rect;
  }
  cv::Mat region;
  EXPECT_FALSE(DemosaicRegionTiled(64, 48, code, 60, 0, 5, 5, 1.0f, fill, region));
  EXPECT_FALSE(DemosaicRegionTiled(64, 48, code, -1, 0, 5, 5, 1.0f, fill, region));
  EXPECT_FALSE(DemosaicRegionTiled(64, 48, code, 0, 0, 0, 5, 1.0f, fill, region));
  EXPECT_FALSE(DemosaicRegionTiled(64, 48, code, 0, 0, 5, 5, 1.0f,
                                   [](const DemosaicTile&, cv::Mat&) { return false; }, region));
}

TEST(BayerHalfCells, CellMeansAndOddWidth) {
  Sensor sensor(kGbrg, 9, 6);
  sensor.Fill([](int r, int c) { return cv::Vec3f(0.1f * c, 0.01f * (r * 9 + c), 0.05f * r); });
  cv::Mat half;
  ASSERT_TRUE(DecodeHalfBayerCells(sensor.sites, sensor.View(), SensorWindow{0, 0, 9, 6}, half, nullptr));
  ASSERT_EQ(half.size(), cv::Size(4, 3));  // the last column is dropped
  // Cell (1, 2): raw rows 2-3, columns 4-5. GBRG: G(2,4) B(2,5) R(3,4) G(3,5).
  const cv::Vec3f cell = half.at<cv::Vec3f>(1, 2);
  EXPECT_NEAR(cell[0], 0.1f * 4, 1e-3);
  EXPECT_NEAR(cell[1], (0.01f * (2 * 9 + 4) + 0.01f * (3 * 9 + 5)) / 2, 1e-3);
  EXPECT_NEAR(cell[2], 0.05f * 2, 1e-3);
}

TEST(BayerHalfCells, ReducedCellsBoundTheLongEdge) {
  Sensor sensor(kRggb, 6000, 4000);
  sensor.Fill([](int, int) { return cv::Vec3f(0.5f, 0.25f, 0.125f); });
  cv::Mat reduced;
  ASSERT_TRUE(DecodeReducedHalfBayerCells(sensor.sites, sensor.View(), SensorWindow{0, 0, 6000, 4000}, reduced));
  EXPECT_EQ(reduced.size(), cv::Size(1024, 683));
  EXPECT_NEAR(reduced.at<cv::Vec3f>(682, 1023)[0], 0.5f, 1e-3);
  EXPECT_NEAR(reduced.at<cv::Vec3f>(0, 0)[2], 0.125f, 1e-3);

  ASSERT_TRUE(DecodeReducedHalfBayerCells(sensor.sites, sensor.View(), SensorWindow{0, 0, 40, 2}, reduced));
  EXPECT_EQ(reduced.size(), cv::Size(20, 1));
}

}  // namespace
}  // namespace vell
