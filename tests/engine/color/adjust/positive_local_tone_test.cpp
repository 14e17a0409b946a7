#include "engine/color/adjust/positive_local_tone.h"
#include "engine/color/adjust/positive_adjust_params.h"
#include "foundation/threads/thread_budget.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/color/declining_gpu_backend.h"

namespace vell {
namespace {

// A grey AP1 pixel of log2 luminance `stops` (the weights sum to 1 within
// single precision).
cv::Vec3f GreyOfStops(double stops) {
  const float v = static_cast<float>(std::exp2(stops) / (0.27222872 + 0.67408174 + 0.053689517));
  return {v, v, v};
}

cv::Mat Mosaic(int rows, int cols, const std::function<cv::Vec3f(int, int)>& cell) {
  cv::Mat m(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<cv::Vec3f>(y, x) = cell(y, x);
  return m;
}

TEST(PositiveLocalGrid, SizesFollowTheLongSideAndTheSourceParity) {
  struct Case {
    int w, h, gw, gh;
  };
  const Case cases[] = {
      {6000, 4000, 1024, 682}, {1000, 1000, 1000, 1000}, {1, 5000, 1, 1024}, {1048577, 10, 0, 0},
      {10, 0, 0, 0},           {3, 2, 3, 2},             {2049, 3, 1023, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const PositiveLocalGrid g = ComputePositiveLocalGrid(c.w, c.h);
    EXPECT_EQ(g.gridWidth, c.gw);
    EXPECT_EQ(g.gridHeight, c.gh);
    EXPECT_EQ(IsExpectedPositiveLocalGrid(g), c.gw > 0);
  }
  const PositiveLocalGrid wide = ComputePositiveLocalGrid(1048577, 10);
  EXPECT_TRUE(PlanPositiveAnalysisTiles(wide).empty());
  EXPECT_EQ(PositiveGridScale(wide), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(PositiveGuideSigmas(wide), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_TRUE(BuildPositiveLocalToneField(cv::Mat(1, 1, CV_32FC3, cv::Scalar::all(0)), wide).empty());
}

TEST(PositiveLocalGrid, EdgesAreSymmetricAboutTheCentre) {
  const PositiveLocalGrid g{10, 10, 3, 3};
  std::vector<std::int64_t> edges;
  for (int i = -1; i <= 4; ++i) edges.push_back(MapPositiveGridEdge(g, i, 0));
  EXPECT_EQ(edges, (std::vector<std::int64_t>{-1, 0, 3, 7, 10, -1}));
  const PositiveLocalGrid big = ComputePositiveLocalGrid(6000, 4000);
  for (int i = 0; i <= big.gridHeight; ++i) {
    EXPECT_EQ(MapPositiveGridEdge(big, i, 1) + MapPositiveGridEdge(big, big.gridHeight - i, 1), 4000);
    if (i > 0) {
      EXPECT_GT(MapPositiveGridEdge(big, i, 1), MapPositiveGridEdge(big, i - 1, 1));
    }
  }
}

TEST(PositiveLocalGrid, ScalesAndSigmas) {
  const PositiveLocalGrid g = ComputePositiveLocalGrid(6000, 4000);
  const std::array<float, 2> scale = PositiveGridScale(g);
  EXPECT_FLOAT_EQ(scale[0], 1024.0f / 6000.0f);
  EXPECT_FLOAT_EQ(scale[1], 682.0f / 4000.0f);
  // base = 6000 / 64 = 93.75 source pixels.
  const std::array<float, 2> sigmas = PositiveGuideSigmas(g);
  EXPECT_FLOAT_EQ(sigmas[0], 93.75f * 1024.0f / 6000.0f);
  EXPECT_FLOAT_EQ(sigmas[1], 93.75f * 682.0f / 4000.0f);
  // Small sources keep at least 8 source pixels, and a quarter cell.
  const std::array<float, 2> small = PositiveGuideSigmas(ComputePositiveLocalGrid(100, 1));
  EXPECT_FLOAT_EQ(small[0], 8.0f);
  EXPECT_FLOAT_EQ(small[1], 8.0f);
}

TEST(PositiveAnalysisTiles, CoverTheGridExactlyWithinThePixelLimit) {
  for (const auto& size : {std::array<int, 2>{6000, 4000}, {4000, 6000}, {1, 5000}, {1048576, 3}, {7, 9}}) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    const PositiveLocalGrid g = ComputePositiveLocalGrid(size[0], size[1]);
    const std::vector<PositiveAnalysisTile> plan = PlanPositiveAnalysisTiles(g);
    ASSERT_FALSE(plan.empty());
    cv::Mat covered = cv::Mat::zeros(g.gridHeight, g.gridWidth, CV_8U);
    std::int64_t pixels = 0;
    for (const PositiveAnalysisTile& t : plan) {
      EXPECT_LE(static_cast<std::int64_t>(t.sourceWidth) * t.sourceHeight, 1 << 20);
      const cv::Mat header(t.sourceHeight, t.sourceWidth, CV_32FC3, cv::Scalar::all(0));
      EXPECT_TRUE(IsValidPositiveAnalysisTile(g, t, header));
      covered(cv::Rect(t.gridX, t.gridY, t.gridWidth, t.gridHeight)) += 1;
      pixels += static_cast<std::int64_t>(t.sourceWidth) * t.sourceHeight;
    }
    double lo, hi;
    cv::minMaxLoc(covered, &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
    EXPECT_EQ(pixels, static_cast<std::int64_t>(size[0]) * size[1]);
  }
}

TEST(PositiveAnalysisTiles, TileCheckRefusesShiftedOrResizedTiles) {
  const PositiveLocalGrid g = ComputePositiveLocalGrid(3000, 2000);
  const PositiveAnalysisTile t = PlanPositiveAnalysisTiles(g).at(1);
  const cv::Mat image(t.sourceHeight, t.sourceWidth, CV_32FC3, cv::Scalar::all(0.1));
  EXPECT_TRUE(IsValidPositiveAnalysisTile(g, t, image));
  PositiveAnalysisTile shifted = t;
  shifted.sourceX += 1;
  EXPECT_FALSE(IsValidPositiveAnalysisTile(g, shifted, image));
  PositiveAnalysisTile outside = t;
  outside.gridY = g.gridHeight;
  EXPECT_FALSE(IsValidPositiveAnalysisTile(g, outside, image));
  EXPECT_FALSE(IsValidPositiveAnalysisTile(g, t, image.colRange(0, image.cols - 1)));
  cv::Mat single;
  cv::extractChannel(image, single, 0);
  EXPECT_FALSE(IsValidPositiveAnalysisTile(g, t, single));
}

TEST(PositiveTileStatistics, CellsHoldMeanMinAndMaxOfLogLuminance) {
  // 2048 x 2 source: a 1024 x 1 grid of 2 x 2 pixel cells.
  const PositiveLocalGrid g = ComputePositiveLocalGrid(2048, 2);
  ASSERT_EQ(g.gridWidth, 1024);
  ASSERT_EQ(g.gridHeight, 1);
  const PositiveAnalysisTile tile{0, 0, 8, 2, 0, 0, 4, 1};
  cv::Mat image(2, 8, CV_32FC3);
  const double stops[2][8] = {{-2, 0, 1, 1, -30, -30, 3, 3}, {-1, 1, 1, 1, -30, 5, 3, 3}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) image.at<cv::Vec3f>(y, x) = GreyOfStops(stops[y][x]);
  image.at<cv::Vec3f>(0, 4) = {-1.0f, 0.0f, 0.0f};  // non-positive luminance counts as 2^-18
  const cv::Mat s = ReducePositiveTileStatistics(image, g, tile);
  ASSERT_EQ(s.size(), cv::Size(4, 1));
  const cv::Vec3f want[4] = {{-0.5f, -2.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {(-18 - 18 - 18 + 5) / 4.0f, -18.0f, 5.0f},
                             {3.0f, 3.0f, 3.0f}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.at<cv::Vec3f>(0, i)[c], want[i][c], 1e-5f) << i << "," << c;

  image.at<cv::Vec3f>(1, 7)[2] = NAN;
  EXPECT_TRUE(ReducePositiveTileStatistics(image, g, tile).empty());
  image.at<cv::Vec3f>(1, 7)[2] = INFINITY;
  EXPECT_TRUE(ReducePositiveTileStatistics(image, g, tile).empty());
}

TEST(PositiveLocalStatistics, CheckRefusesInconsistentOrNonFiniteCells) {
  const PositiveLocalGrid g = ComputePositiveLocalGrid(40, 30);
  cv::Mat s(30, 40, CV_32FC3, cv::Scalar(0.0, -1.0, 1.0));
  EXPECT_TRUE(IsValidPositiveLocalStatistics(s, g));
  s.at<cv::Vec3f>(2, 3) = {0.0f, 0.00005f, 0.0f};  // within the 1e-4 slack
  EXPECT_TRUE(IsValidPositiveLocalStatistics(s, g));
  s.at<cv::Vec3f>(2, 3) = {0.0f, 0.001f, 1.0f};
  EXPECT_FALSE(IsValidPositiveLocalStatistics(s, g));
  s.at<cv::Vec3f>(2, 3) = {NAN, -1.0f, 1.0f};
  EXPECT_FALSE(IsValidPositiveLocalStatistics(s, g));
  EXPECT_TRUE(BuildPositiveLocalToneField(s, g).empty());
  EXPECT_FALSE(IsValidPositiveLocalStatistics(cv::Mat(29, 40, CV_32FC3, cv::Scalar(0.0, -1.0, 1.0)), g));
}

// The pass equals the normalised sum over the line of v_m times the
// product of the weights between j and m, evaluated here in double.
TEST(EdgeAwareRecursivePass, EqualsTheNormalisedWeightedSumAlongEachLine) {
  cv::Mat source(6, 37, CV_32FC3);  // columns in more than two groups of neighbours
  cv::Mat edges(6, 37, CV_32FC3);
  cv::RNG rng(11);
  rng.fill(source, cv::RNG::UNIFORM, -4.0, 4.0);
  rng.fill(edges, cv::RNG::UNIFORM, -0.05, 0.05);
  edges.at<cv::Vec3f>(2, 4)[0] += 0.3f;
  const float sigma = 2.5f;
  for (const int direction : {0, 1}) {
    SCOPED_TRACE(direction);
    const cv::Mat out = EdgeAwareRecursivePass(source, edges, direction, sigma);
    const int lines = direction == 0 ? source.rows : source.cols;
    const int n = direction == 0 ? source.cols : source.rows;
    for (int line = 0; line < lines; ++line) {
      const auto at = [&](const cv::Mat& m, int j) {
        return static_cast<double>(direction == 0 ? m.at<cv::Vec3f>(line, j)[0] : m.at<cv::Vec3f>(j, line)[0]);
      };
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        double weight = 0.0;
        for (int m = 0; m < n; ++m) {
          double w = 1.0;
          for (int k = std::min(j, m) + 1; k <= std::max(j, m); ++k) {
            w *= std::exp(-std::sqrt(2.0) * (16.0 * std::fabs(at(edges, k) - at(edges, k - 1)) + 1.0 / sigma));
          }
          sum += w * at(source, m);
          weight += w;
        }
        const cv::Vec3f got = direction == 0 ? out.at<cv::Vec3f>(line, j) : out.at<cv::Vec3f>(j, line);
        EXPECT_NEAR(got[0], sum / weight, 2e-5) << line << "," << j;
        EXPECT_EQ(got[1], 0.0f);
        EXPECT_EQ(got[2], 0.0f);
      }
    }
  }
}

TEST(PositiveLocalToneField, ConstantMosaicGivesItselfAndAStepStaysSharp) {
  const PositiveLocalGrid g = ComputePositiveLocalGrid(600, 400);
  const cv::Mat constant(g.gridHeight, g.gridWidth, CV_32FC3, cv::Scalar(-1.5, -2.0, -1.0));
  const cv::Mat field = BuildPositiveLocalToneField(constant, g);
  ASSERT_EQ(field.size(), constant.size());
  EXPECT_LT(cv::norm(field, constant, cv::NORM_INF), 1e-5);

  // Left half at 0 stops, right half at 1 stop, each cell's range its mean.
  const int half = g.gridWidth / 2;
  const cv::Mat step = Mosaic(g.gridHeight, g.gridWidth, [&](int, int x) {
    const float v = x < half ? 0.0f : 1.0f;
    return cv::Vec3f(v, v, v);
  });
  const cv::Mat stepField = BuildPositiveLocalToneField(step, g);
  ASSERT_FALSE(stepField.empty());
  const std::array<float, 2> sigmas = PositiveGuideSigmas(g);
  const int reach = static_cast<int>(std::ceil(3.0f * sigmas[0]));
  for (int y = 0; y < g.gridHeight; y += 37) {
    EXPECT_NEAR(stepField.at<cv::Vec3f>(y, half - 1)[0], 0.0f, 1e-5f);
    EXPECT_NEAR(stepField.at<cv::Vec3f>(y, half)[0], 1.0f, 1e-5f);
    // Extremes spread over +-ceil(3 sigma) cells, no further.
    EXPECT_EQ(stepField.at<cv::Vec3f>(y, half - reach)[2], 1.0f);
    EXPECT_EQ(stepField.at<cv::Vec3f>(y, half - reach - 1)[2], 0.0f);
    EXPECT_EQ(stepField.at<cv::Vec3f>(y, half + reach - 1)[1], 0.0f);
    EXPECT_EQ(stepField.at<cv::Vec3f>(y, half + reach)[1], 1.0f);
  }
}

TEST(PositiveLocalToneCurve, MovesByTheLocalMeanWithinTheShiftedRange) {
  EXPECT_EQ(PositiveLocalToneCurve(-3.0f, -8.0f, -9.0f, 1.0f, 0.0f, 0.0f), -3.0f);
  // A pixel at a uniform dark region's level rises by 1 - tanh(-2.5).
  const float lift = 1.0f - std::tanh(-2.5f);
  EXPECT_NEAR(PositiveLocalToneCurve(-8.0f, -8.0f, -8.0f, -8.0f, 1.0f, 0.0f), -8.0f + lift, 1e-5f);
  // The move follows the mean but stays under the lifted local maximum.
  const float high = -7.0f + (1.0f - std::tanh(-2.0f));
  EXPECT_NEAR(PositiveLocalToneCurve(-7.0f, -9.0f, -9.0f, -7.0f, 1.0f, 0.0f), high, 1e-5f);
  // Highlights hold a bright region back, never below its moved minimum.
  const float shift = -(1.0f + std::tanh(1.0f));
  EXPECT_NEAR(PositiveLocalToneCurve(4.0f, 4.0f, 3.0f, 5.0f, 0.0f, -1.0f), 4.0f + shift, 1e-5f);
  const float low = 3.5f - (1.0f + std::tanh(0.75f));
  EXPECT_NEAR(PositiveLocalToneCurve(3.5f, 6.0f, 3.5f, 6.0f, 0.0f, -1.0f), low, 1e-5f);
}

class PositiveLocalToneApply : public ::testing::Test {
 protected:
  PositiveLocalGrid grid = ComputePositiveLocalGrid(64, 48);
  cv::Mat field = cv::Mat(grid.gridHeight, grid.gridWidth, CV_32FC3, cv::Scalar(-8.0, -8.5, -7.5));
  cv::Mat tile = cv::Mat(48, 64, CV_32FC3, cv::Scalar::all(0.0));
  void SetUp() override {
    cv::RNG rng(3);
    rng.fill(tile, cv::RNG::UNIFORM, 0.002, 0.006);
    tile.at<cv::Vec3f>(1, 1) = {0.0f, 0.0f, 0.0f};
    tile.at<cv::Vec3f>(2, 2) = {-0.1f, 0.01f, 0.01f};
    tile.at<cv::Vec3f>(3, 3) = {NAN, 0.01f, 0.01f};
  }
};

TEST_F(PositiveLocalToneApply, ZeroStrengthsGiveABitIdenticalCopy) {
  const cv::Mat out = ApplyPositiveLocalTone(tile, field, grid, {}, 0.0f, 0.0f);
  ASSERT_EQ(out.size(), tile.size());
  EXPECT_NE(out.data, tile.data);
  EXPECT_EQ(std::memcmp(out.data, tile.data, tile.total() * tile.elemSize()), 0);
}

TEST_F(PositiveLocalToneApply, LiftsDarkPixelsAndLeavesNonPositiveLuminance) {
  const cv::Mat before = tile.clone();
  const cv::Mat out = ApplyPositiveLocalTone(tile, field, grid, {}, 1.0f, 0.0f);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(std::memcmp(tile.data, before.data, tile.total() * tile.elemSize()), 0);
  EXPECT_EQ(out.at<cv::Vec3f>(1, 1), tile.at<cv::Vec3f>(1, 1));
  EXPECT_EQ(out.at<cv::Vec3f>(2, 2), tile.at<cv::Vec3f>(2, 2));
  EXPECT_TRUE(std::isnan(out.at<cv::Vec3f>(3, 3)[0]));
  // Every other pixel: the curve at the constant field, as a gain on RGB.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      if ((y == 1 && x == 1) || (y == 2 && x == 2) || (y == 3 && x == 3)) continue;
      const cv::Vec3f in = tile.at<cv::Vec3f>(y, x);
      const float Y = std::fma(in[2], 0.053689517f, std::fma(in[0], 0.27222872f, in[1] * 0.67408174f));
      const float L = std::log2(Y);
      const float moved = PositiveLocalToneCurve(L, -8.0f, std::min(-8.5f, L), std::max(L, -7.5f), 1.0f, 0.0f);
      const float gain = std::exp2(moved - L);
      EXPECT_GT(gain, 3.0f);  // lifted by almost two stops
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at<cv::Vec3f>(y, x)[c], in[c] * gain, 1e-6f * in[c] * gain);
    }
  }
}

TEST_F(PositiveLocalToneApply, PlacementMustLieInsideTheSource) {
  // 64 columns at step 1 from origin 0.0005 end at 64.0005: accepted.
  PositiveTilePlacement inside{0.0005f, 0.0f, 1.0f, 1.0f};
  EXPECT_FALSE(ApplyPositiveLocalTone(tile, field, grid, inside, 0.5f, 0.0f).empty());
  PositiveTilePlacement outside{0.002f, 0.0f, 1.0f, 1.0f};
  EXPECT_TRUE(ApplyPositiveLocalTone(tile, field, grid, outside, 0.5f, 0.0f).empty());
  const PositiveTilePlacement refused[] = {
      {-1.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, NAN, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.1f}};
  for (const PositiveTilePlacement& p : refused) {
    EXPECT_TRUE(ApplyPositiveLocalTone(tile, field, grid, p, 0.5f, 0.0f).empty());
  }
  EXPECT_TRUE(ApplyPositiveLocalTone(tile, field, grid, {}, 1.5f, 0.0f).empty());
  EXPECT_TRUE(ApplyPositiveLocalTone(tile, field, grid, {}, 0.0f, NAN).empty());
  EXPECT_TRUE(ApplyPositiveLocalTone(tile, field.rowRange(0, 10), grid, {}, 0.5f, 0.0f).empty());
  // A half-resolution preview tile reads the same field.
  const cv::Mat preview(24, 32, CV_32FC3, cv::Scalar::all(0.004));
  EXPECT_FALSE(ApplyPositiveLocalTone(preview, field, grid, {0.0f, 0.0f, 2.0f, 2.0f}, 0.5f, 0.0f).empty());
}

// Statistics, guide field, local tone and both stages spread their rows over
// threads; holding every extra thread must leave every bit of each unchanged.
TEST(PositiveLocalTone, SpreadingRowsOverThreadsChangesNoBit) {
  const PositiveLocalGrid g = ComputePositiveLocalGrid(800, 600);  // two row bands and more
  const PositiveAnalysisTile tile = PlanPositiveAnalysisTiles(g).at(0);
  cv::Mat image(tile.sourceHeight, tile.sourceWidth, CV_32FC3);
  cv::RNG(17).fill(image, cv::RNG::UNIFORM, 0.0005, 4.0);
  PositiveAdjust adjust;
  adjust.exposureEv = 0.3f;
  adjust.temperatureK = 4800.0f;
  adjust.contrast = 0.4f;
  adjust.saturation = -0.3f;
  adjust.curves[0] = {{0.0f, 0.05f}, {0.5f, 0.6f}, {1.0f, 0.9f}};
  adjust.curves[1] = {{0.0f, 0.0f}, {0.5f, 0.4f}, {1.0f, 1.0f}};
  const PositiveAdjustParams params = BuildPositiveAdjustParams(adjust).value();
  testing::DecliningGpuBackend backend("fake-gpu");
  const auto run = [&] {
    std::vector<cv::Mat> out(5);
    ApplyPositiveAdjustStage(image, params, kPositivePreToneStage, backend, kPositiveExecutionCpu, out[0]);
    cv::Mat mosaic(g.gridHeight, g.gridWidth, CV_32FC3, cv::Scalar(0.0, -1.0, 1.0));
    out[1] = ReducePositiveTileStatistics(out[0], g, tile);
    out[1].copyTo(mosaic(cv::Rect(tile.gridX, tile.gridY, tile.gridWidth, tile.gridHeight)));
    out[2] = BuildPositiveLocalToneField(mosaic, g);
    out[3] = ApplyPositiveLocalTone(out[0], out[2], g, {}, 0.7f, -0.6f);
    ApplyPositiveAdjustStage(out[3], params, kPositivePostToneStage, backend, kPositiveExecutionCpu, out[4]);
    return out;
  };
  const std::vector<cv::Mat> spread = run();
  const ExtraThreadLease everyExtraThread(AvailableExtraThreads());
  const std::vector<cv::Mat> single = run();
  for (std::size_t i = 0; i < spread.size(); ++i) {
    ASSERT_FALSE(spread[i].empty()) << i;
    ASSERT_EQ(spread[i].size(), single[i].size()) << i;
    EXPECT_EQ(std::memcmp(spread[i].data, single[i].data, spread[i].total() * spread[i].elemSize()), 0) << i;
  }
}

TEST(PositiveLocalSourceKey, ChangesWithThePreToneSettingsOnly) {
  const std::string id = "source-a";
  const PositiveLocalGrid g = ComputePositiveLocalGrid(6000, 4000);
  const PositiveAdjust base;
  const std::string key = BuildPositiveLocalSourceKey(id.data(), id.size(), base, g);
  ASSERT_EQ(key.size(), 64u);
  struct Case {
    const char* name;
    void (*edit)(PositiveAdjust&);
    bool changes;
  };
  const Case cases[] = {
      {"exposure", [](PositiveAdjust& a) { a.exposureEv = 0.5f; }, true},
      {"temperature", [](PositiveAdjust& a) { a.temperatureK = 6500.0f; }, true},
      {"tint", [](PositiveAdjust& a) { a.tint = -4.0f; }, true},
      {"shadows", [](PositiveAdjust& a) { a.shadows = 0.5f; }, false},
      {"highlights", [](PositiveAdjust& a) { a.highlights = -0.5f; }, false},
      {"contrast", [](PositiveAdjust& a) { a.contrast = 0.3f; }, false},
      {"saturation", [](PositiveAdjust& a) { a.saturation = 0.3f; }, false},
      {"curve", [](PositiveAdjust& a) { a.curves[0] = {{0.0f, 0.1f}, {1.0f, 1.0f}}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositiveAdjust a = base;
    c.edit(a);
    EXPECT_EQ(BuildPositiveLocalSourceKey(id.data(), id.size(), a, g) != key, c.changes);
  }
  const std::string other = "source-b";
  EXPECT_NE(BuildPositiveLocalSourceKey(other.data(), other.size(), base, g), key);
  EXPECT_NE(BuildPositiveLocalSourceKey(id.data(), id.size(), base, ComputePositiveLocalGrid(6000, 3998)), key);
  EXPECT_EQ(BuildPositiveLocalSourceKey(id.data(), 0, base, g), "");
  EXPECT_EQ(BuildPositiveLocalSourceKey(id.data(), id.size(), base, PositiveLocalGrid{6000, 4000, 1024, 683}), "");
  PositiveAdjust invalid;
  invalid.revision = 1;
  EXPECT_EQ(BuildPositiveLocalSourceKey(id.data(), id.size(), invalid, g), "");
}

}  // namespace
}  // namespace vell
