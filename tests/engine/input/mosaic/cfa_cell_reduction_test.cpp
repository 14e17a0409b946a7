#include "engine/input/mosaic/cfa_cell_reduction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/input/camera/camera_constants.h"

namespace vell {
namespace {

constexpr unsigned kRggb = 0x94949494u;

libraw_colordata_t ZeroColour() {
  libraw_colordata_t color;
  std::memset(&color, 0, sizeof(color));
  return color;
}

struct Reduction {
  std::vector<std::uint16_t> raw;
  int rawWidth = 0;
  CfaColourLookup colours;
  libraw_colordata_t color = ZeroColour();
  CameraConstants constants;
  cv::Mat output;

  cv::Mat Run(int outRows, int outCols, std::array<float, 4> scale = {1, 1, 1, 1}, int rowOrigin = 0,
              int columnOrigin = 0) {
    output = cv::Mat(outRows, outCols, CV_32FC3, cv::Scalar::all(-1));
    CfaCellReductionInput in;
    in.raw = raw.data();
    in.rawStride = static_cast<std::size_t>(rawWidth);
    in.rowOrigin = rowOrigin;
    in.columnOrigin = columnOrigin;
    in.outputWidth = outCols;
    in.output = &output;
    in.colours = &colours;
    in.colorData = &color;
    in.constants = &constants;
    in.scale = scale;
    EXPECT_TRUE(ReduceCfaCells(in, outRows));
    return output;
  }
};

TEST(CfaCellReduction, RggbCellAveragesGreensAndKeepsRedAndBlue) {
  Reduction r;
  r.rawWidth = 2;
  r.raw = {1000, 2000, 2100, 3000};
  r.colours.filters = kRggb;
  const cv::Vec3f px = r.Run(1, 1).at<cv::Vec3f>(0, 0);
  EXPECT_FLOAT_EQ(px[0], 1000.0f);
  EXPECT_FLOAT_EQ(px[1], 2050.0f);
  EXPECT_FLOAT_EQ(px[2], 3000.0f);
}

TEST(CfaCellReduction, SitesBelowBlackGiveZeroAndScalesApplyPerColour) {
  Reduction r;
  r.rawWidth = 2;
  r.raw = {1000, 100, 50, 3000};
  r.colours.filters = kRggb;
  r.color.black = 200;
  const cv::Vec3f px = r.Run(1, 1, {2.0f, 3.0f, 0.5f, 3.0f}).at<cv::Vec3f>(0, 0);
  EXPECT_FLOAT_EQ(px[0], 1600.0f);
  EXPECT_FLOAT_EQ(px[1], 0.0f);
  EXPECT_FLOAT_EQ(px[2], 1400.0f);
}

TEST(CfaCellReduction, NonMosaicPutsTheMeanOfAllSitesIntoRed) {
  Reduction r;
  r.rawWidth = 2;
  r.raw = {100, 200, 300, 400};
  r.colours.filters = 0;
  const cv::Vec3f px = r.Run(1, 1).at<cv::Vec3f>(0, 0);
  EXPECT_FLOAT_EQ(px[0], 250.0f);
  EXPECT_FLOAT_EQ(px[1], 0.0f);
  EXPECT_FLOAT_EQ(px[2], 0.0f);
}

TEST(CfaCellReduction, WindowOriginRowOffsetAndPatternBlackFollowTheRawSite) {
  // 6 x 8 raw frame, window at (row 1, column 2), BGGR from there on
  // because RGGB shifts by one row.
  Reduction r;
  r.rawWidth = 8;
  r.raw.assign(6 * 8, 0);
  for (int i = 0; i < 48; ++i) r.raw[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(1000 + 10 * i);
  r.colours.filters = kRggb;
  r.color.cblack[4] = 2;  // 2 x 2 black pattern
  r.color.cblack[5] = 2;
  r.color.cblack[6] = 1;
  r.color.cblack[7] = 2;
  r.color.cblack[8] = 3;
  r.color.cblack[9] = 4;
  CfaCellReductionInput in;
  cv::Mat out(2, 3, CV_32FC3, cv::Scalar::all(-1));
  in.raw = r.raw.data();
  in.rawStride = 8;
  in.rowOrigin = 1;
  in.columnOrigin = 2;
  in.outputWidth = 3;
  in.rowOffset = 1;  // output row 0 reads raw rows 3 and 4
  in.output = &out;
  in.colours = &r.colours;
  in.colorData = &r.color;
  in.constants = &r.constants;
  ASSERT_TRUE(ReduceCfaCells(in, 1));
  // Output (0, 1): raw rows 3, 4; columns 4, 5. Row 3 is G B, row 4 is R G.
  auto raw = [&](int row, int col) { return static_cast<float>(r.raw[static_cast<std::size_t>(row * 8 + col)]); };
  auto pattern = [](int row, int col) { return static_cast<float>(1 + (col % 2) + 2 * (row % 2)); };
  const cv::Vec3f px = out.at<cv::Vec3f>(0, 1);
  EXPECT_FLOAT_EQ(px[0], raw(4, 4) - pattern(4, 4));
  EXPECT_FLOAT_EQ(px[1], ((raw(3, 4) - pattern(3, 4)) + (raw(4, 5) - pattern(4, 5))) / 2.0f);
  EXPECT_FLOAT_EQ(px[2], raw(3, 5) - pattern(3, 5));
  EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(1, 0)[0], -1.0f) << "rows outside the range stay untouched";
}

TEST(CfaCellReduction, TableLookupCountsColoursAboveThreeAsRed) {
  CfaColourLookup lookup;
  lookup.filters = 9;
  lookup.table.fill(1);
  lookup.table[0] = 6;
  lookup.table[1] = 2;
  EXPECT_EQ(lookup.Colour(0, 0), 0);
  EXPECT_EQ(lookup.Colour(CfaColourLookup::kPeriod, 1), 2);
  EXPECT_EQ(lookup.Colour(5, 7), 1);
}

TEST(CfaCellReduction, RefusesUnusableInput) {
  CfaCellReductionInput in;
  EXPECT_FALSE(ReduceCfaCells(in, 1));
  std::vector<std::uint16_t> raw(4, 0);
  CfaColourLookup colours;
  libraw_colordata_t color = ZeroColour();
  CameraConstants constants;
  cv::Mat wrongType(1, 1, CV_32FC1);
  in.raw = raw.data();
  in.rawStride = 2;
  in.outputWidth = 1;
  in.output = &wrongType;
  in.colours = &colours;
  in.colorData = &color;
  in.constants = &constants;
  EXPECT_FALSE(ReduceCfaCells(in, 1));
}

struct ChannelBlackCase {
  const char* name;
  bool masked;
  bool constantsPresent;
  bool offsetEncoded;
  bool pattern;
  float expected;
};

TEST(ChannelBlackLevel, FollowsMaskedPatternAndConstantsRules) {
  const ChannelBlackCase cases[] = {
      {"file black and channel black", false, false, false, false, 100.0f + 7.0f},
      {"pattern's first entry, whatever the site", false, false, false, true, 100.0f + 7.0f + 5.0f},
      {"masked black replaces the file", true, false, false, true, 64.0f},
      {"constants add to the black", false, true, false, false, 107.0f + 20.0f},
      {"offset-encoded constants are a floor (higher)", false, true, true, false, 150.0f},
      {"masked plus constants", true, true, false, false, 84.0f},
  };
  for (const auto& c : cases) {
    libraw_colordata_t color = ZeroColour();
    color.black = 100;
    color.cblack[2] = 7;
    if (c.pattern) {
      color.cblack[4] = 2;
      color.cblack[5] = 2;
      color.cblack[6] = 5;
      color.cblack[7] = 9;
    }
    CameraConstants constants;
    constants.hasMaskedBlack = c.masked;
    constants.maskedBlack = {60.0f, 62.0f, 64.0f, 66.0f};
    constants.black.present = c.constantsPresent;
    constants.black.offsetEncoded = c.offsetEncoded;
    constants.black.values = c.offsetEncoded ? std::array<float, 4>{150, 150, 150, 150}
                                             : std::array<float, 4>{20, 20, 20, 20};
    EXPECT_FLOAT_EQ(ChannelBlackLevel(color, constants, 2), c.expected) << c.name;
  }
  // The offset-encoded floor never lowers a higher black.
  libraw_colordata_t color = ZeroColour();
  color.black = 400;
  CameraConstants constants;
  constants.black = {true, true, {150, 150, 150, 150}};
  EXPECT_FLOAT_EQ(ChannelBlackLevel(color, constants, 0), 400.0f);
}

}  // namespace
}  // namespace vell
