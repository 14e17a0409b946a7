#include "engine/input/mosaic/raw_mosaic_helpers.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr std::uint32_t kRggbFilters = 0x94949494u;

TEST(RawMosaicHelpers, BayerPatterns) {
  const std::pair<std::array<int, 4>, bool> cases[] = {
      {{0, 1, 1, 2}, true},  {{2, 1, 1, 0}, true},  {{1, 0, 2, 1}, true},  {{1, 2, 0, 1}, true},
      {{1, 0, 2, 3}, true},  {{0, 3, 1, 2}, true},  {{1, 3, 2, 1}, false}, {{1, 1, 0, 2}, false},
      {{0, 1, 6, 2}, false}, {{0, 0, 1, 2}, false},
  };
  for (const auto& [cell, bayer] : cases) {
    EXPECT_EQ(IsBayerPattern(kRggbFilters, cell), bayer) << cell[0] << cell[1] << cell[2] << cell[3];
  }
  EXPECT_FALSE(IsBayerPattern(0, {0, 1, 1, 2}));
  EXPECT_FALSE(IsBayerPattern(9, {0, 1, 1, 2}));
}

TEST(RawMosaicHelpers, PhaseOneListAndBlackRules) {
  EXPECT_TRUE(IsPhaseOneCorrectedBayerCamera("Phase One IQ3 100MP Trichr", 8));
  EXPECT_FALSE(IsPhaseOneCorrectedBayerCamera("Phase One IQ3 100MP", 8));
  EXPECT_FALSE(IsPhaseOneCorrectedBayerCamera("Leaf Credo 40", 3));
  EXPECT_TRUE(IsPhaseOneCorrectedBayerCamera("Leaf Credo 40", 10));

  const std::array<int, 4> channels{2048, 2047, 2049, 2048};
  EXPECT_TRUE(CanonChannelBlackApplies(2040, 16383, 2050, 0, channels));      // white collapsed onto black
  EXPECT_TRUE(CanonChannelBlackApplies(2040, 16383, 15000, 2056, channels));  // specular white decides
  EXPECT_FALSE(CanonChannelBlackApplies(2040, 16383, 15000, 0, channels));    // white well above black
  EXPECT_FALSE(CanonChannelBlackApplies(0, 16383, 2000, 0, {0, 0, 0, 0}));
  EXPECT_FALSE(CanonChannelBlackApplies(0, 16383, 0, 0, channels));
  EXPECT_FALSE(CanonChannelBlackApplies(0, 10, 5, 0, channels));  // maximum not above black + 16

  const std::uint32_t noCblack[6] = {0, 0, 0, 0, 0, 0};
  std::array<float, 4> hint{};
  EXPECT_TRUE(LinearBlackHint("Sony ILCE-7RM4", 0, 3, false, true, 1024, noCblack, hint));
  EXPECT_EQ(hint[3], 512.0f);
  EXPECT_FALSE(LinearBlackHint("Sony", 0, 3, false, true, 1024, noCblack, hint));  // no model
  EXPECT_FALSE(LinearBlackHint("Sonya X", 0, 3, false, true, 1024, noCblack, hint));
  EXPECT_FALSE(LinearBlackHint("SONY X", kRggbFilters, 3, false, true, 1024, noCblack, hint));
  const std::uint32_t someCblack[6] = {0, 0, 0, 0, 0, 1};
  EXPECT_FALSE(LinearBlackHint("SONY X", 0, 3, false, true, 1024, someCblack, hint));
}

TEST(RawMosaicHelpers, MaskedAreaMeans) {
  constexpr std::uint32_t kFilters = 0xB4B4B4B4u;  // red, green / second green, blue
  // 4 x 6 RGGB mosaic: colour c holds 100 * (c + 1); the masked band is the
  // two left columns.
  std::vector<std::uint16_t> mosaic(4 * 6);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 6; ++c) {
      const int colour = static_cast<int>((kFilters >> (2 * (((r * 2) % 16) + (c % 2)))) & 3u);
      mosaic[static_cast<std::size_t>(r * 6 + c)] = static_cast<std::uint16_t>(100 * (colour + 1));
    }
  }
  MaskedAreaMeans m = MaskedAreaChannelMeans(mosaic.data(), 4, 6, 6, 0, 0, kFilters, {{0, 0, 99, 2}});
  ASSERT_TRUE(m.valid);
  EXPECT_EQ(m.means, (std::array<std::int32_t, 4>{100, 200, 300, 400}));
  // Shifting the column origin swaps the colours of the columns.
  m = MaskedAreaChannelMeans(mosaic.data(), 4, 6, 6, 0, 1, kFilters, {{0, 0, 4, 2}});
  ASSERT_TRUE(m.valid);
  EXPECT_EQ(m.means[0], 200);
  EXPECT_FALSE(MaskedAreaChannelMeans(mosaic.data(), 4, 6, 6, 0, 0, kFilters, {{0, 0, 1, 2}}).valid);
  EXPECT_FALSE(MaskedAreaChannelMeans(mosaic.data(), 4, 6, 6, 0, 0, kFilters, {}).valid);
}

TEST(RawMosaicHelpers, RawCrop) {
  struct Case {
    std::array<int, 4> crop;  // x, y, width, height
    bool applied;
    std::array<int, 4> window;
  };
  const Case cases[] = {
      {{10, 20, 100, 50}, true, {10, 20, 100, 50}},
      {{10, 20, -10, -20}, true, {10, 20, 180, 60}},  // 200 - 10 - 10, 100 - 20 - 20
      {{10, 20, 0, 0}, true, {10, 20, 190, 80}},      // incoming sizes, capped at the raw frame
      {{200, 0, 10, 10}, false, {0, 0, 200, 100}},    // x equal to the raw width
      {{-1, 0, 10, 10}, false, {0, 0, 200, 100}},
      {{198, 0, 0, 0}, true, {198, 0, 2, 100}},
      {{199, 0, 0, 0}, false, {0, 0, 200, 100}},      // a width of 1 is refused
  };
  for (const Case& c : cases) {
    int x = 0, y = 0, w = 200, h = 100;
    EXPECT_EQ(ApplyCameraConstantsRawCrop(c.crop[0], c.crop[1], c.crop[2], c.crop[3], 200, 100, x, y, w, h),
              c.applied);
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), c.window) << c.crop[0] << "," << c.crop[2];
  }
}

TEST(RawMosaicHelpers, ApertureScale) {
  const std::vector<std::pair<float, float>> list{{2.0f, 1.1f}, {1.4f, 1.2f}};
  EXPECT_FLOAT_EQ(ApertureScale(list, 1.8f), 1.1f);
  EXPECT_FLOAT_EQ(ApertureScale(list, 2.8f), 1.0f);
  EXPECT_FLOAT_EQ(ApertureScale(list, 1.41f), 1.2f);  // snaps to 1.4
  EXPECT_FLOAT_EQ(ApertureScale(list, 1.5f), 1.1f);   // no snap: next larger aperture
  EXPECT_FLOAT_EQ(ApertureScale(list, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(ApertureScale({}, 2.0f), 1.0f);
}

TEST(RawMosaicHelpers, AverageBayerCells) {
  cv::Mat mosaic(5, 7, CV_16UC1);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 7; ++c) mosaic.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(1000 + 10 * r + c);
  }
  cv::Mat out;
  // GBRG: green, blue / red, green. Blacks and scales follow positions.
  AverageBayerCells(out, mosaic, {1, 2, 0, 3}, {100, 200, 300, 400}, {1.0f, 2.0f, 0.5f, 0.25f});
  ASSERT_EQ(out.size(), cv::Size(3, 2));
  const cv::Vec3f px = out.at<cv::Vec3f>(1, 2);  // cell at rows 2-3, columns 4-5
  EXPECT_FLOAT_EQ(px[0], (1030 + 4 - 300) * 0.5f);                                  // red at (1,0)
  EXPECT_FLOAT_EQ(px[1], ((1020 + 4 - 100) * 1.0f + (1030 + 5 - 400) * 0.25f) * 0.5f);  // greens
  EXPECT_FLOAT_EQ(px[2], (1020 + 5 - 200) * 2.0f);                                  // blue at (0,1)
  EXPECT_TRUE(AverageBayerCells(out, mosaic, {0, 0, 1, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}).empty());
  EXPECT_TRUE(AverageBayerCells(out, mosaic, {0, 1, 1, 2}, {0, 0, 0, 0}, {1, 0, 1, 1}).empty());
  EXPECT_TRUE(AverageBayerCells(out, cv::Mat(4, 4, CV_8UC1), {0, 1, 1, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}).empty());
}

TEST(RawMosaicHelpers, ChannelLookupTable) {
  const cv::Mat table = BuildChannelLookupTable({100, 0, 0, 0}, {0.5f, 1.0f, 1.0f, 1.0f}, 0, 0, 1.0f);
  ASSERT_EQ(table.size(), cv::Size(65536, 4));
  ASSERT_EQ(table.type(), CV_16UC1);
  EXPECT_EQ(table.at<std::uint16_t>(0, 100), 0);
  EXPECT_EQ(table.at<std::uint16_t>(0, 101), 32768);  // 0.5 of range 1 rounds up
  EXPECT_EQ(table.at<std::uint16_t>(0, 102), 65535);  // black + 1 / scale reaches the range
  EXPECT_EQ(table.at<std::uint16_t>(1, 1), 65535);
  EXPECT_TRUE(BuildChannelLookupTable({0, 0, 0, 0}, {1, 1, 1, 1}, 2, 2, 100.0f).empty());
  EXPECT_TRUE(BuildChannelLookupTable({0, 0, 0, 0}, {1, 1, 1, 1}, 0, 0, 0.5f).empty());
  EXPECT_TRUE(BuildChannelLookupTable({0, 0, 0, 0}, {1, -1, 1, 1}, 0, 0, 100.0f).empty());
}

}  // namespace
}  // namespace vell
