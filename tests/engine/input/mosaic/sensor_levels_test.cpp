#include "engine/input/mosaic/sensor_levels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/scoped_environment_variable.h"

namespace vell {
namespace {

// A processor's colour data with a 2 x 2 Bayer R G / G2 B layout.
struct Fixture {
  std::unique_ptr<libraw_colordata_t> color = std::make_unique<libraw_colordata_t>();
  SensorLevelSource source;

  explicit Fixture(int colors = 3, const char* id = "Test Cam") {
    std::memset(color.get(), 0, sizeof(libraw_colordata_t));
    source.color = color.get();
    source.filters = 0x94949494u;
    source.colors = colors;
    source.cameraId = id;
    source.siteColor = [](int row, int column) {
      static const int layout[2][2] = {{0, 1}, {3, 2}};
      return layout[row & 1][column & 1];
    };
  }
};

TEST(SensorLevels, ChannelBlackUsesFirstSiteOfItsColourAndConstants) {
  Fixture f;
  f.color->black = 500;
  f.color->cblack[4] = 2;
  f.color->cblack[5] = 2;
  f.color->cblack[6] = 1;   // (0, 0)
  f.color->cblack[7] = 2;   // (0, 1)
  f.color->cblack[8] = 3;   // (1, 0)
  f.color->cblack[9] = 4;   // (1, 1)
  CameraConstants none;
  // Window starting on an odd column: G is first at (0, 1), R at (0, 2).
  const SensorWindow odd{1, 0, 10, 10};
  EXPECT_FLOAT_EQ(SensorBlackForChannel(f.source, none, 0, odd), 501.0f);
  EXPECT_FLOAT_EQ(SensorBlackForChannel(f.source, none, 1, odd), 502.0f);
  EXPECT_FLOAT_EQ(SensorBlackForChannel(f.source, none, 2, odd), 504.0f);
  EXPECT_FLOAT_EQ(SensorBlackForChannel(f.source, none, 3, odd), 503.0f);
  // An empty window falls back to its origin.
  EXPECT_FLOAT_EQ(SensorBlackForChannel(f.source, none, 2, SensorWindow{1, 0, 0, 0}), 502.0f);

  f.color->cblack[4] = 0;
  f.color->black = 512;
  struct Case {
    float constant;
    bool offset;
    float expected;
  };
  for (const Case c : {Case{64, false, 576}, Case{600, true, 600}, Case{400, true, 512}}) {
    CameraConstants constants;
    constants.black.present = true;
    constants.black.offsetEncoded = c.offset;
    constants.black.values.fill(c.constant);
    EXPECT_FLOAT_EQ(SensorBlackForChannel(f.source, constants, 1, odd), c.expected) << c.constant;
  }
  CameraConstants masked;
  masked.hasMaskedBlack = true;
  masked.maskedBlack = {10, 20, 30, 40};
  EXPECT_FLOAT_EQ(SensorBlackForChannel(f.source, masked, 3, odd), 40.0f);
}

TEST(SensorLevels, SensorCleanScalesByWhiteMinusBlack) {
  Fixture f;
  f.color->black = 1024;
  SensorLevels levels;
  ComputeSensorCleanLevels(levels, f.source, CameraConstants{}, {16383, 16383, 16383, 16383},
                           SensorWindow{0, 0, 100, 100});
  EXPECT_STREQ(levels.source, "sensor-clean-black-white");
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(levels.scale[c], 1.0f / 15359.0f);
    EXPECT_FLOAT_EQ(levels.whiteBalance[c], 1.0f);
    EXPECT_FLOAT_EQ(levels.appliedBalance[c], 1.0f);
  }
  EXPECT_FLOAT_EQ(levels.scaleSpread, 1.0f);
  // White at or below black: the divisor is at least 1.
  ComputeSensorCleanLevels(levels, f.source, CameraConstants{}, {1000, 16383, 16383, 16383},
                           SensorWindow{0, 0, 100, 100});
  EXPECT_FLOAT_EQ(levels.scale[0], 1.0f);
}

TEST(SensorLevels, MetadataMultipliers) {
  testing::ScopedEnvironmentVariable off("KESTRINE_RAW_CONTENT_AUTO_WB", nullptr);
  const std::array<float, 4> white{16383, 16383, 16383, 16383};
  const SensorWindow window{0, 0, 64, 64};
  {
    Fixture f;
    f.color->cam_mul[0] = 2.0f;
    f.color->cam_mul[1] = 1.0f;
    f.color->cam_mul[2] = 1.5f;
    SensorLevels levels;
    ComputeWhiteBalanceLevels(levels, f.source, CameraConstants{}, white, nullptr, window, 0, false);
    EXPECT_STREQ(levels.source, "metadata-wb-no-auto");
    EXPECT_EQ(levels.whiteBalance, (std::array<float, 4>{1.0f, 0.5f, 0.75f, 0.5f}));
    EXPECT_FLOAT_EQ(levels.scaleSpread, 2.0f);
  }
  {
    Fixture f;
    f.color->cam_mul[1] = 1.0f;
    f.color->cam_mul[2] = 1.5f;
    f.color->pre_mul[0] = 2.2f;
    f.color->pre_mul[1] = 1.0f;
    f.color->pre_mul[2] = 1.4f;
    SensorLevels levels;
    ComputeWhiteBalanceLevels(levels, f.source, CameraConstants{}, white, nullptr, window, 0, false);
    EXPECT_FLOAT_EQ(levels.whiteBalance[0], 1.0f);
    EXPECT_FLOAT_EQ(levels.whiteBalance[1], 1.0f / 2.2f);
    EXPECT_FLOAT_EQ(levels.whiteBalance[2], 1.4f / 2.2f);
    EXPECT_FLOAT_EQ(levels.whiteBalance[3], 1.0f / 2.2f);
  }
  {
    // White table statistics win over the as-shot multipliers.
    Fixture f;
    f.color->cam_mul[0] = 2.0f;
    f.color->cam_mul[2] = 1.5f;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) f.color->white[i][j] = (i & 1) == 1 && (j & 1) == 1 ? 200 : 100;
    }
    SensorLevels levels;
    ComputeWhiteBalanceLevels(levels, f.source, CameraConstants{}, white, nullptr, window, 0, false);
    EXPECT_EQ(levels.whiteBalance, (std::array<float, 4>{1.0f, 1.0f, 0.5f, 1.0f}));
  }
  {
    // Per-channel whites weight the gains but not the multipliers.
    Fixture f;
    f.color->cam_mul[0] = 1.0f;
    f.color->cam_mul[1] = 1.0f;
    f.color->cam_mul[2] = 1.0f;
    SensorLevels levels;
    ComputeWhiteBalanceLevels(levels, f.source, CameraConstants{}, {16000, 16383, 16383, 16383}, nullptr, window, 0,
                              false);
    EXPECT_FLOAT_EQ(levels.whiteBalance[0], 1.0f);
    EXPECT_FLOAT_EQ(levels.appliedBalance[0], 16000.0f / 16383.0f);
    EXPECT_FLOAT_EQ(levels.appliedBalance[1], 1.0f);
    EXPECT_FLOAT_EQ(levels.scale[0], (16000.0f / 16383.0f) / 16000.0f);
  }
}

// A frame whose four channels sit at given levels.
std::vector<std::uint16_t> Frame(int w, int h, std::array<std::uint16_t, 4> levels) {
  std::vector<std::uint16_t> raw(static_cast<std::size_t>(w) * h);
  static const int layout[2][2] = {{0, 1}, {3, 2}};
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) raw[static_cast<std::size_t>(r) * w + c] = levels[layout[r & 1][c & 1]];
  }
  return raw;
}

TEST(SensorLevels, ContentAutoWhiteBalanceAndFallbacks) {
  const std::array<float, 4> white{16383, 16383, 16383, 16383};
  const SensorWindow window{0, 0, 32, 32};
  std::vector<std::uint16_t> raw = Frame(32, 32, {4000, 8000, 2000, 8000});
  {
    testing::ScopedEnvironmentVariable on("KESTRINE_RAW_CONTENT_AUTO_WB", "yes");
    Fixture f;
    f.color->cam_mul[0] = 2.0f;
    f.color->cam_mul[2] = 1.5f;
    SensorLevels levels;
    ComputeWhiteBalanceLevels(levels, f.source, CameraConstants{}, white, raw.data(), window, 32, false);
    EXPECT_STREQ(levels.source, "rawtherapee-preprocess-auto-wb");
    EXPECT_FLOAT_EQ(levels.whiteBalance[0], 0.5f);
    EXPECT_FLOAT_EQ(levels.whiteBalance[1], 0.25f);
    EXPECT_FLOAT_EQ(levels.whiteBalance[2], 1.0f);
    EXPECT_FLOAT_EQ(levels.whiteBalance[3], 0.25f);

    // The fixed white balance never looks at the content.
    ComputeWhiteBalanceLevels(levels, f.source, CameraConstants{}, white, raw.data(), window, 32, true);
    EXPECT_STREQ(levels.source, "metadata-wb-no-auto");

    // Every block holds a clipped site: all rejected, metadata used.
    std::vector<std::uint16_t> clipped = raw;
    for (int r = 0; r < 32; r += 8) {
      for (int c = 0; c < 32; c += 8) clipped[static_cast<std::size_t>(r) * 32 + c] = 16383;
    }
    ComputeWhiteBalanceLevels(levels, f.source, CameraConstants{}, white, clipped.data(), window, 32, false);
    EXPECT_STREQ(levels.source, "metadata-wb-no-auto");

    // Without a second-green colour the content never covers all four.
    Fixture noG2;
    noG2.source.siteColor = [](int row, int column) { return (row & 1) == 0 ? ((column & 1) ? 1 : 0) : ((column & 1) ? 2 : 1); };
    noG2.color->cam_mul[0] = 2.0f;
    noG2.color->cam_mul[2] = 1.5f;
    ComputeWhiteBalanceLevels(levels, noG2.source, CameraConstants{}, white, raw.data(), window, 32, false);
    EXPECT_STREQ(levels.source, "metadata-wb-no-auto");
  }
  {
    testing::ScopedEnvironmentVariable off("KESTRINE_RAW_CONTENT_AUTO_WB", nullptr);
    Fixture pentax(3, "PENTAX K-3 Mark III");
    SensorLevels levels;
    ComputeWhiteBalanceLevels(levels, pentax.source, CameraConstants{}, white, raw.data(), window, 32, false);
    EXPECT_STREQ(levels.source, "rawtherapee-preprocess-auto-wb");

    Fixture other;
    ComputeWhiteBalanceLevels(levels, other.source, CameraConstants{}, white, raw.data(), window, 32, false);
    EXPECT_STREQ(levels.source, "metadata-wb-no-auto");

    Fixture phase(3, "Phase One IQ150");
    ComputeWhiteBalanceLevels(levels, phase.source, CameraConstants{}, white, raw.data(), window, 32, false);
    EXPECT_STREQ(levels.source, "phase-one-rt-white-table-fallback");
    EXPECT_EQ(levels.whiteBalance, (std::array<float, 4>{1.0f, 0.357498f, 0.449314f, 0.357498f}));
  }
}

TEST(SensorLevels, SaturatedThroughout) {
  Fixture f;
  f.color->black = 0;
  SensorLevels levels;
  ComputeSensorCleanLevels(levels, f.source, CameraConstants{}, {16383, 16383, 16383, 16383},
                           SensorWindow{0, 0, 64, 64});
  std::vector<std::uint16_t> raw = Frame(64, 64, {16383, 16383, 16383, 16383});
  const SensorWindow window{0, 0, 64, 64};
  EXPECT_TRUE(IsSaturatedThroughout(f.source, CameraConstants{}, levels, raw.data(), window, 64));
  // One dark sample among the 256: the grid hits (2, 2) first.
  raw[2 * 64 + 2] = 100;
  EXPECT_FALSE(IsSaturatedThroughout(f.source, CameraConstants{}, levels, raw.data(), window, 64));
  EXPECT_FALSE(IsSaturatedThroughout(f.source, CameraConstants{}, levels, nullptr, window, 64));
  EXPECT_FALSE(IsSaturatedThroughout(f.source, CameraConstants{}, levels, raw.data(), SensorWindow{0, 0, 16, 64}, 64));
  // Nearly clipped but uniform.
  std::vector<std::uint16_t> near = Frame(64, 64, {16350, 16350, 16350, 16350});
  EXPECT_TRUE(IsSaturatedThroughout(f.source, CameraConstants{}, levels, near.data(), window, 64));
  near[2 * 64 + 2] = 16340;
  EXPECT_FALSE(IsSaturatedThroughout(f.source, CameraConstants{}, levels, near.data(), window, 64));
}

}  // namespace
}  // namespace vell
