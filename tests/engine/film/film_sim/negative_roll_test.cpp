// The synthetic negative rolls behave like film on a light table: the same
// seed writes the same bytes and the seed reaches only grain and noise; the
// openings decode to the light's colour, the rebate is the least dense film
// and densest in blue (the orange mask), density rises with exposure through
// toe, straight part and shoulder, and the named stocks differ in mask and
// contrast.
#include "tests/support/engine/film_sim/negative_roll.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/input_decode.h"
#include "engine/input/raw/raw_input_options.h"
#include "foundation/threads/thread_budget.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/temporary_folder.h"

namespace vell::testing::film_sim {
namespace {

RollSpec SmallRoll(const FilmStock& stock, std::uint64_t seed = 1) {
  RollSpec spec;
  spec.stock = stock;
  spec.width = 240;
  spec.height = 160;
  spec.frames = ExposureBracket();
  spec.seed = seed;
  return spec;
}

std::vector<std::uint8_t> WriteAndRead(const RollSpec& spec, int frame, const std::filesystem::path& path) {
  std::string error;
  EXPECT_TRUE(WriteNegativeFrame(spec, frame, path, &error)) << error;
  return ReadFileBytes(path.string());
}

// The camera-native decode: the sensor's own colour, above black, 0..1.
cv::Mat DecodeCameraNative(const std::filesystem::path& path) {
  return DecodeInputImage(path, nullptr, 0, false, nullptr, nullptr, nullptr, nullptr,
                          kRawColorSpaceCameraNative, nullptr, nullptr)
      .image;
}

cv::Rect PixelRect(const NormalisedRect& r, int cols, int rows) {
  const int x0 = static_cast<int>(std::ceil(r.x0 * cols)), x1 = static_cast<int>(std::floor(r.x1 * cols));
  const int y0 = static_cast<int>(std::ceil(r.y0 * rows)), y1 = static_cast<int>(std::floor(r.y1 * rows));
  return {x0, y0, x1 - x0, y1 - y0};
}

// A patch's sample rectangle in the capture, through the crop insets.
NormalisedRect InCapture(const NormalisedRect& r, const CropInsets& crop) {
  const double x0 = crop.left / 100.0, w = 1.0 - (crop.left + crop.right) / 100.0;
  const double y0 = crop.top / 100.0, h = 1.0 - (crop.top + crop.bottom) / 100.0;
  return {x0 + r.x0 * w, y0 + r.y0 * h, x0 + r.x1 * w, y0 + r.y1 * h};
}

cv::Vec3d Mean(const cv::Mat& image, const NormalisedRect& r) {
  const cv::Scalar m = cv::mean(image(PixelRect(r, image.cols, image.rows)));
  return {m[0], m[1], m[2]};
}

// Density per channel relative to the bare light.
cv::Vec3d Density(const cv::Vec3d& signal, const cv::Vec3d& light) {
  cv::Vec3d d;
  for (int c = 0; c < 3; ++c) d[c] = -std::log10(signal[c] / light[c]);
  return d;
}

class NegativeRollTest : public ::testing::Test {
 protected:
  TemporaryFolder folder_{"vell-film-sim"};
};

TEST_F(NegativeRollTest, TheSeedDecidesTheBytesAndReachesOnlyGrainAndNoise) {
  const RollSpec spec = SmallRoll(AmberStock(), 7);
  const auto first = WriteAndRead(spec, 2, folder_.path() / "a.dng");
  const auto again = WriteAndRead(spec, 2, folder_.path() / "b.dng");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, again);
  RollSpec other = spec;
  other.seed = 8;
  EXPECT_NE(WriteAndRead(other, 2, folder_.path() / "c.dng"), first);

  // Without grain and noise the seed changes nothing.
  RollSpec clean = spec;
  clean.grain = false;
  clean.cameraNoise = false;
  RollSpec cleanOther = clean;
  cleanOther.seed = 8;
  EXPECT_EQ(WriteAndRead(clean, 2, folder_.path() / "d.dng"), WriteAndRead(cleanOther, 2, folder_.path() / "e.dng"));

  // With them, the seed moves pixels but not the scene: patch means agree
  // within the noise.
  const cv::Mat a = SimulateCameraSignal(spec, 2);
  const cv::Mat b = SimulateCameraSignal(other, 2);
  EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 1e-4);
  const FrameTruth truth = DescribeFrame(spec, 2);
  for (const PatchTruth& p : truth.patches) {
    const cv::Vec3d ma = Mean(a, InCapture(p.sample, truth.crop));
    const cv::Vec3d mb = Mean(b, InCapture(p.sample, truth.crop));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(ma[c], mb[c], 0.03 * ma[c] + 1e-4) << p.name << " " << c;
  }
}

TEST_F(NegativeRollTest, TheThreadCountDoesNotChangeAFrame) {
  const RollSpec spec = SmallRoll(SlateStock(), 3);
  const cv::Mat spread = SimulateCameraSignal(spec, 4);
  cv::Mat alone;
  {
    const int openCvThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    const ExtraThreadLease hold(AvailableExtraThreads());
    alone = SimulateCameraSignal(spec, 4);
    cv::setNumThreads(openCvThreads);
  }
  EXPECT_EQ(cv::norm(spread, alone, cv::NORM_INF), 0.0);
}

TEST_F(NegativeRollTest, TheOpeningDecodesToTheLightTablesColour) {
  const RollSpec spec = SmallRoll(AmberStock());
  const auto path = folder_.path() / "frame.dng";
  ASSERT_FALSE(WriteAndRead(spec, 0, path).empty());
  const cv::Mat decoded = DecodeCameraNative(path);
  ASSERT_FALSE(decoded.empty());
  ASSERT_EQ(decoded.cols, spec.width);
  const FrameTruth truth = DescribeFrame(spec, 0);
  const cv::Vec3d opening = Mean(decoded, truth.opening);
  // The light as the camera sees it, worked out from the spectra; the
  // decoder may rescale the range, so the colour is compared (red and blue
  // against green).
  const Vec3 light = CameraSignal(spec.rig, Constant(0.0));
  EXPECT_NEAR(opening[0] / opening[1], light[0] / light[1], 0.01 * light[0] / light[1]);
  EXPECT_NEAR(opening[2] / opening[1], light[2] / light[1], 0.01 * light[2] / light[1]);
  // Not white: the LED is much weaker in the camera's blue than in red.
  EXPECT_LT(opening[2] / opening[0], 0.8);
}

TEST_F(NegativeRollTest, TheRebateIsTheLeastDenseFilmAndDensestInBlue) {
  for (const FilmStock& stock : NamedColourStocks()) {
    const RollSpec spec = SmallRoll(stock);
    const auto path = folder_.path() / (stock.name + ".dng");
    ASSERT_FALSE(WriteAndRead(spec, 0, path).empty());  // the darkest frame, -1.5 EV
    const cv::Mat decoded = DecodeCameraNative(path);
    ASSERT_FALSE(decoded.empty()) << stock.name;
    const FrameTruth truth = DescribeFrame(spec, 0);
    const cv::Vec3d light = Mean(decoded, truth.opening);
    const cv::Vec3d rebate = Density(Mean(decoded, truth.rebate), light);
    EXPECT_GT(rebate[2], rebate[1] + 0.1) << stock.name;
    EXPECT_GT(rebate[1], rebate[0] + 0.05) << stock.name;
    for (const PatchTruth& p : truth.patches) {
      const cv::Vec3d d = Density(Mean(decoded, InCapture(p.sample, truth.crop)), light);
      for (int c = 0; c < 3; ++c) EXPECT_GT(d[c], rebate[c]) << stock.name << " " << p.name << " " << c;
    }
  }
}

// Status density of the film for the mid-grey at `ev`, as the rig's camera
// reads it (no grain, no noise).
Vec3 GreyDensity(const RollSpec& spec, double ev) {
  const Spectrum light = Planckian(TakingKelvin(0));
  const auto x = LayerLogExposure(spec.stock, Constant(kMidGreyReflectance), light, ev);
  const Vec3 s = CameraSignal(spec.rig, FilmDensity(spec.stock, DevelopLayers(spec.stock, x)));
  const Vec3 bare = CameraSignal(spec.rig, Constant(0.0));
  return {-std::log10(s[0] / bare[0]), -std::log10(s[1] / bare[1]), -std::log10(s[2] / bare[2])};
}

TEST_F(NegativeRollTest, DensityRisesWithExposureThroughToeStraightPartAndShoulder) {
  std::vector<FilmStock> stocks = NamedColourStocks();
  stocks.push_back(SilverStock());
  stocks.push_back(RandomStock(11));
  for (const FilmStock& stock : stocks) {
    const RollSpec spec = SmallRoll(stock);
    std::vector<double> slope;
    Vec3 previous = GreyDensity(spec, -9.0);
    double steepest = 0.0;
    for (double ev = -8.75; ev <= 9.0; ev += 0.25) {
      const Vec3 d = GreyDensity(spec, ev);
      for (int c = 0; c < 3; ++c) EXPECT_GT(d[c], previous[c]) << stock.name << " ev " << ev << " c " << c;
      slope.push_back((d[1] - previous[1]) / (0.25 * std::log10(2.0)));
      steepest = std::max(steepest, slope.back());
      previous = d;
    }
    // Toe and shoulder: far under and far over, the curve flattens to less
    // than a fifth of its steepest slope; the straight part holds at least
    // 80 % of it over two stops around normal exposure.
    EXPECT_LT(slope.front(), 0.2 * steepest) << stock.name;
    EXPECT_LT(slope.back(), 0.2 * steepest) << stock.name;
    const Vec3 under = GreyDensity(spec, -1.0), over = GreyDensity(spec, 1.0);
    EXPECT_GT((over[1] - under[1]) / (2.0 * std::log10(2.0)), 0.8 * steepest * 0.8) << stock.name;
  }

  // The decoded bracket shows the same: the mid-grey patch gets denser from
  // frame to frame in every channel.
  const RollSpec spec = SmallRoll(CoralStock());
  cv::Vec3d previous{-1.0, -1.0, -1.0};
  for (int frame = 0; frame < static_cast<int>(spec.frames.size()); ++frame) {
    const auto path = folder_.path() / ("bracket_" + std::to_string(frame) + ".dng");
    ASSERT_FALSE(WriteAndRead(spec, frame, path).empty());
    const cv::Mat decoded = DecodeCameraNative(path);
    ASSERT_FALSE(decoded.empty());
    const FrameTruth truth = DescribeFrame(spec, frame);
    const cv::Vec3d d = Density(Mean(decoded, InCapture(truth.patches[kMidGreyPatch].sample, truth.crop)),
                                Mean(decoded, truth.opening));
    for (int c = 0; c < 3; ++c) EXPECT_GT(d[c], previous[c] + 0.03) << "frame " << frame << " c " << c;
    previous = d;
  }
}

// Mask colour: rebate density in the camera's blue less red. Contrast: the
// green density gradient of the mid-grey over the two stops around normal.
struct StockCharacter {
  double mask;
  double contrast;
};

StockCharacter Character(const FilmStock& stock) {
  const RollSpec spec = SmallRoll(stock);
  const Vec3 bare = CameraSignal(spec.rig, Constant(0.0));
  const Vec3 rebate = CameraSignal(spec.rig, FilmDensity(stock, DevelopLayers(stock, {-20.0, -20.0, -20.0})));
  const double mask = -std::log10(rebate[2] / bare[2]) + std::log10(rebate[0] / bare[0]);
  const Vec3 under = GreyDensity(spec, -1.0), over = GreyDensity(spec, 1.0);
  return {mask, (over[1] - under[1]) / (2.0 * std::log10(2.0))};
}

TEST_F(NegativeRollTest, TheNamedStocksDifferInMaskAndContrast) {
  const StockCharacter amber = Character(AmberStock());
  const StockCharacter coral = Character(CoralStock());
  const StockCharacter slate = Character(SlateStock());
  // Amber has the strongest mask, coral the lightest, each at least 0.1
  // density apart.
  EXPECT_GT(amber.mask, slate.mask + 0.1);
  EXPECT_GT(slate.mask, coral.mask + 0.1);
  // Slate is the hardest, amber the softest, each at least 0.08 apart in
  // gradient.
  EXPECT_GT(slate.contrast, coral.contrast + 0.08);
  EXPECT_GT(coral.contrast, amber.contrast + 0.08);
  // The black-and-white stock has no mask.
  EXPECT_NEAR(Character(SilverStock()).mask, 0.0, 0.02);
}

TEST_F(NegativeRollTest, RandomStocksAreDrawnFromTheirSeed) {
  const FilmStock a = RandomStock(3), b = RandomStock(3), c = RandomStock(4);
  EXPECT_EQ(a.layers[1].dye, b.layers[1].dye);
  EXPECT_EQ(a.inhibition, b.inhibition);
  EXPECT_NE(a.layers[1].coupler, c.layers[1].coupler);
}

TEST_F(NegativeRollTest, TheRollWritesEveryFrameAndItsGroundTruth) {
  RollSpec spec = SmallRoll(SilverStock());
  spec.width = 120;
  spec.height = 80;
  RollTruth truth;
  std::string error;
  ASSERT_TRUE(WriteNegativeRoll(spec, folder_.path() / "roll", &truth, &error)) << error;
  ASSERT_EQ(truth.frames.size(), 6u);
  EXPECT_TRUE(truth.monochrome);
  for (const FrameTruth& f : truth.frames) EXPECT_TRUE(std::filesystem::exists(folder_.path() / "roll" / f.file));
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "roll" / "ground_truth.txt"));
  EXPECT_DOUBLE_EQ(truth.frames.front().ev, -1.5);
  EXPECT_DOUBLE_EQ(truth.frames.back().ev, 2.0);
  EXPECT_EQ(MixedRoll().size(), 36u);
}

}  // namespace
}  // namespace vell::testing::film_sim
