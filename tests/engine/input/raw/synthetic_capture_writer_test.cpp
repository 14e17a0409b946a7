// The synthetic capture writer must produce files LibRaw reads the way it
// reads camera files; these tests pin what LibRaw sees in each layout.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <filesystem>
#include <memory>

#include <opencv2/core.hpp>

#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/engine/synthetic_bayer_buffer.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

class SyntheticCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
  }

  std::string Write(const SyntheticDngOptions& options, const std::string& name = "capture.dng") {
    const std::string path = (dir_ / name).string();
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  testing::TemporaryFolder scratch_{"vell-synth"};

  std::filesystem::path dir_;
};

// Colour LibRaw reports for a visible position.
int LibRawColor(LibRaw& raw, int row, int col) { return raw.COLOR(row, col); }

TEST_F(SyntheticCaptureTest, BayerPhasesOpenWithTheirPattern) {
  const std::pair<SyntheticLayout, std::array<int, 4>> phases[] = {
      {SyntheticLayout::kBayerRggb, {0, 1, 1, 2}},
      {SyntheticLayout::kBayerBggr, {2, 1, 1, 0}},
      {SyntheticLayout::kBayerGrbg, {1, 0, 2, 1}},
      {SyntheticLayout::kBayerGbrg, {1, 2, 0, 1}},
  };
  for (const auto& [layout, cell] : phases) {
    SyntheticDngOptions options;
    options.layout = layout;
    const std::string path = Write(options);
    auto raw = std::make_unique<LibRaw>(0);
    ASSERT_EQ(raw->open_file(path.c_str()), LIBRAW_SUCCESS);
    EXPECT_NE(raw->imgdata.idata.dng_version, 0u);
    EXPECT_EQ(raw->imgdata.idata.colors, 3);
    EXPECT_NE(raw->imgdata.idata.filters, 0u);
    EXPECT_NE(raw->imgdata.idata.filters, 9u);
    EXPECT_EQ(raw->imgdata.sizes.raw_width, 64);
    EXPECT_EQ(raw->imgdata.sizes.raw_height, 48);
    EXPECT_EQ(raw->imgdata.color.maximum, 16383u);
    EXPECT_EQ(raw->imgdata.color.black, 256u);
    EXPECT_STREQ(raw->imgdata.idata.make, "Vellum");
    for (int i = 0; i < 4; ++i) {
      const int c = LibRawColor(*raw, i / 2, i % 2);
      EXPECT_EQ(c == 3 ? 1 : c, cell[static_cast<std::size_t>(i)]) << "position " << i;
    }
    ASSERT_EQ(raw->unpack(), LIBRAW_SUCCESS);
    // Samples arrive unchanged.
    const std::vector<std::uint16_t> expected = testing::SyntheticSceneSamples(options);
    const unsigned short* image = raw->imgdata.rawdata.raw_image;
    ASSERT_NE(image, nullptr);
    const int pitch = raw->imgdata.sizes.raw_pitch / 2;
    EXPECT_EQ(image[0], expected[0]);
    EXPECT_EQ(image[5 * pitch + 7], expected[5 * 64 + 7]);
  }
}

TEST_F(SyntheticCaptureTest, ColourTagsReachLibRaw) {
  SyntheticDngOptions options;
  options.colorMatrix2 = testing::Matrix3x3{1.1, -0.3, -0.2, -0.5, 1.4, 0.1, -0.1, 0.2, 0.7};
  options.forwardMatrix1 = testing::Matrix3x3{0.6, 0.2, 0.15, 0.25, 0.7, 0.05, 0.0, 0.05, 0.75};
  options.asShotNeutral = std::array<double, 3>{0.5, 1.0, 0.8};
  options.exposureTime = 0.125;
  options.fNumber = 8.0;
  options.iso = 400;
  const std::string path = Write(options);
  LibRaw raw(0);
  ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
  const auto& color = raw.imgdata.color;
  EXPECT_NEAR(color.cam_mul[0] / color.cam_mul[1], 2.0, 1e-4);
  EXPECT_NEAR(color.cam_mul[2] / color.cam_mul[1], 1.25, 1e-4);
  EXPECT_NEAR(color.dng_color[0].colormatrix[0][0], 0.8, 1e-6);
  EXPECT_NEAR(color.dng_color[0].colormatrix[1][2], 0.2, 1e-6);
  EXPECT_NEAR(color.dng_color[1].colormatrix[0][1], -0.3, 1e-6);
  EXPECT_NEAR(color.dng_color[0].forwardmatrix[1][1], 0.7, 1e-6);
  EXPECT_EQ(color.dng_color[0].illuminant, 21);
  EXPECT_NEAR(raw.imgdata.other.shutter, 0.125, 1e-6);
  EXPECT_NEAR(raw.imgdata.other.aperture, 8.0, 1e-6);
  EXPECT_NEAR(raw.imgdata.other.iso_speed, 400.0, 1e-6);
  EXPECT_GT(raw.imgdata.other.timestamp, 0);
}

TEST_F(SyntheticCaptureTest, XTransAndLinearRawOpen) {
  SyntheticDngOptions xtrans;
  xtrans.layout = SyntheticLayout::kXTrans;
  xtrans.width = 72;
  xtrans.height = 48;
  LibRaw raw(0);
  ASSERT_EQ(raw.open_file(Write(xtrans, "x.dng").c_str()), LIBRAW_SUCCESS);
  EXPECT_EQ(raw.imgdata.idata.filters, 9u);
  EXPECT_EQ(raw.imgdata.idata.colors, 3);
  const auto pattern = testing::DefaultXTransPattern();
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      EXPECT_EQ(raw.imgdata.idata.xtrans[r][c], pattern[static_cast<std::size_t>(r * 6 + c)]) << r << "," << c;
    }
  }
  raw.recycle();

  SyntheticDngOptions linear;
  linear.layout = SyntheticLayout::kLinearRaw;
  linear.blackLevels = {64.0, 64.0, 64.0};
  linear.whiteLevel = 65535;
  linear.rawInSubIfd = true;
  linear.orientation = 6;
  ASSERT_EQ(raw.open_file(Write(linear, "l.dng").c_str()), LIBRAW_SUCCESS);
  EXPECT_EQ(raw.imgdata.idata.filters, 0u);
  EXPECT_EQ(raw.imgdata.idata.colors, 3);
  EXPECT_EQ(raw.imgdata.sizes.raw_width, 64);
  EXPECT_EQ(raw.imgdata.sizes.flip, 6);
  ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
  ASSERT_NE(raw.imgdata.rawdata.color4_image, nullptr);  // LibRaw keeps three samples in four-wide pixels
  const std::vector<std::uint16_t> expected = testing::SyntheticSceneSamples(linear);
  EXPECT_EQ(raw.imgdata.rawdata.color4_image[10][2], expected[10 * 3 + 2]);
}

TEST_F(SyntheticCaptureTest, RefusesInconsistentOptions) {
  SyntheticDngOptions options;
  options.samples = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(testing::WriteSyntheticDng((dir_ / "bad.dng").string(), options, &error));
  EXPECT_EQ(error, "sample count does not match the image size");
  options.samples.clear();
  options.bitsPerSample = 12;
  EXPECT_FALSE(testing::WriteSyntheticDng((dir_ / "bad.dng").string(), options, &error));
}

TEST_F(SyntheticCaptureTest, OpenBayerBufferGivesKnownSamples) {
  for (SyntheticLayout layout : {SyntheticLayout::kBayerRggb, SyntheticLayout::kBayerGbrg}) {
    LibRaw raw(0);
    testing::SyntheticBayerBuffer buffer;
    buffer.layout = layout;
    buffer.blackLevel = 128;
    ASSERT_EQ(testing::OpenSyntheticBayerBuffer(raw, buffer), LIBRAW_SUCCESS);
    EXPECT_EQ(raw.imgdata.sizes.raw_width, 32);
    EXPECT_EQ(raw.imgdata.sizes.raw_height, 24);
    EXPECT_EQ(raw.imgdata.color.black, 128u);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    testing::SyntheticDngOptions same;
    same.layout = layout;
    same.width = 32;
    same.height = 24;
    same.blackLevels = {128.0};
    same.whiteLevel = 16383;
    const auto expected = testing::SyntheticSceneSamples(same);
    EXPECT_EQ(raw.imgdata.rawdata.raw_image[3 * (raw.imgdata.sizes.raw_pitch / 2) + 5], expected[3 * 32 + 5]);
    const int first = raw.COLOR(0, 0);
    EXPECT_EQ(first == 3 ? 1 : first, layout == SyntheticLayout::kBayerRggb ? 0 : 1);
  }
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST_F(SyntheticCaptureTest, TiledLosslessJpegLinearDngUnpacks) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kLinearRaw;
  options.width = 40;  // not a multiple of the tile size: edge tiles are padded
  options.height = 36;
  options.tileWidth = 32;
  options.tileHeight = 32;
  options.blackLevels = {0.0, 0.0, 0.0};
  options.whiteLevel = 65535;
  options.blockEncoder = [](const std::vector<std::uint16_t>& block, int rows, int columns, int spp) {
    cv::Mat tile(rows, columns, CV_16UC(spp), const_cast<std::uint16_t*>(block.data()));
    return testing::EncodeLosslessJpeg(tile.clone());
  };
  LibRaw raw(0);
  ASSERT_EQ(raw.open_file(Write(options).c_str()), LIBRAW_SUCCESS);
  EXPECT_STREQ(raw.unpack_function_name(), "lossless_dng_load_raw()");
  ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
  const auto expected = testing::SyntheticSceneSamples(options);
  ASSERT_NE(raw.imgdata.rawdata.color4_image, nullptr);
  for (int pixel : {0, 39, 35 * 40 + 39, 17 * 40 + 33}) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(raw.imgdata.rawdata.color4_image[pixel][c], expected[static_cast<std::size_t>(pixel) * 3 + c])
          << pixel << "/" << c;
    }
  }
}

}  // namespace
}  // namespace vell
