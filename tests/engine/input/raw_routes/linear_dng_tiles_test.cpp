#include "engine/input/raw_routes/linear_dng_tiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <tiffio.h>

#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::EncodeLosslessJpeg;
using testing::LosslessJpegOptions;
using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

class LinearDngTilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
  }

  // A tiled LinearRaw DNG of a known 16-bit RGB picture.
  std::string WriteTiled(int width, int height, int tileWidth, int tileHeight, LosslessJpegOptions jpeg = {},
                         bool inSubIfd = false, const std::string& name = "tiled.dng",
                         std::vector<std::uint16_t> samples = {}) {
    SyntheticDngOptions options;
    options.layout = SyntheticLayout::kLinearRaw;
    options.width = width;
    options.height = height;
    options.blackLevels = {0.0};
    options.whiteLevel = 65535;
    options.samples = samples.empty() ? Picture(width, height) : std::move(samples);
    options.tileWidth = tileWidth;
    options.tileHeight = tileHeight;
    options.rawInSubIfd = inSubIfd;
    options.blockEncoder = [jpeg](const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
      cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
      return EncodeLosslessJpeg(image, jpeg);
    };
    const std::string path = (folder_ / name).string();
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  static std::vector<std::uint16_t> Picture(int width, int height) {
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          samples[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
              static_cast<std::uint16_t>((x * 263 + y * 1031 + c * 20011) % 65536);
        }
      }
    }
    return samples;
  }

  static cv::Mat PictureMat(int width, int height) {
    const auto samples = Picture(width, height);
    return cv::Mat(height, width, CV_16UC3, const_cast<std::uint16_t*>(samples.data())).clone();
  }

  testing::TemporaryFolder scratch_{"vell-linear-dng-tiles"};

  std::filesystem::path folder_;
};

TEST_F(LinearDngTilesTest, RegionsDecodeExactlyAcrossTilesAndEdges) {
  const std::string path = WriteTiled(100, 70, 32, 16);
  auto source = OpenLinearDngTiles(path, 100, 70);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->tileWidth, 32);
  EXPECT_EQ(source->tileHeight, 16);
  const cv::Mat picture = PictureMat(100, 70);
  for (const cv::Rect rect : {cv::Rect(0, 0, 100, 70), cv::Rect(31, 15, 2, 2), cv::Rect(90, 60, 10, 10),
                              cv::Rect(5, 7, 1, 1), cv::Rect(33, 17, 40, 30)}) {
    cv::Mat out;
    std::string error = "stale";
    ASSERT_TRUE(ReadLinearDngTileRegion(*source, rect.x, rect.y, rect.width, rect.height, &out, &error)) << error;
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(out.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(out, picture(rect), cv::NORM_INF), 0.0) << rect;
  }

  struct Bad {
    int x, y, w, h;
  };
  for (const Bad b : {Bad{91, 0, 10, 5}, Bad{0, 61, 5, 10}, Bad{-1, 0, 5, 5}, Bad{0, 0, 0, 5}, Bad{0, 0, 5, -1}}) {
    cv::Mat out;
    std::string error;
    EXPECT_FALSE(ReadLinearDngTileRegion(*source, b.x, b.y, b.w, b.h, &out, &error));
    EXPECT_EQ(error, "linear_dng_tile_bounds_invalid");
  }
  std::string error;
  EXPECT_FALSE(ReadLinearDngTileRegion(*source, 0, 0, 1, 1, nullptr, &error));
  EXPECT_EQ(error, "linear_dng_tile_bounds_invalid");
}

TEST_F(LinearDngTilesTest, OnlyTheTilesARectangleTouchesAreDecoded) {
  // Every tile but the first carries a point transform the decoder refuses.
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kLinearRaw;
  options.width = 64;
  options.height = 32;
  options.blackLevels = {0.0};
  options.whiteLevel = 65535;
  options.samples = Picture(64, 32);
  options.tileWidth = 32;
  options.tileHeight = 16;
  int blocks = 0;
  options.blockEncoder = [&blocks](const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
    LosslessJpegOptions jpeg;
    jpeg.pointTransform = blocks++ == 0 ? 0 : 1;
    cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
    return EncodeLosslessJpeg(image, jpeg);
  };
  const std::string path = (folder_ / "mixed.dng").string();
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));
  auto source = OpenLinearDngTiles(path, 64, 32);
  ASSERT_NE(source, nullptr);
  cv::Mat out;
  std::string error;
  EXPECT_TRUE(ReadLinearDngTileRegion(*source, 31, 15, 1, 1, &out, &error)) << error;
  EXPECT_FALSE(ReadLinearDngTileRegion(*source, 31, 15, 2, 1, &out, &error));
  EXPECT_EQ(error, "linear_dng_tile_decode_failed");
  // The source stays usable after a failed tile.
  EXPECT_TRUE(ReadLinearDngTileRegion(*source, 0, 0, 32, 16, &out, &error));
}

TEST_F(LinearDngTilesTest, DirectorySelection) {
  // Full image in a SubIFD behind a reduced preview.
  auto sub = OpenLinearDngTiles(WriteTiled(64, 32, 32, 16, {}, true, "sub.dng"), 64, 32);
  ASSERT_NE(sub, nullptr);
  cv::Mat out;
  ASSERT_TRUE(ReadLinearDngTileRegion(*sub, 0, 0, 64, 32, &out));
  EXPECT_EQ(cv::norm(out, PictureMat(64, 32), cv::NORM_INF), 0.0);

  EXPECT_NE(OpenLinearDngTiles(WriteTiled(1024, 256, 512, 256, {}, false, "big-tiles.dng"), 1024, 256), nullptr);
  EXPECT_EQ(OpenLinearDngTiles(WriteTiled(1024, 256, 1024, 256, {}, false, "wide-tiles.dng"), 1024, 256), nullptr);
  EXPECT_EQ(OpenLinearDngTiles(WriteTiled(64, 32, 32, 16, {}, false, "size.dng"), 64, 34), nullptr);
  EXPECT_EQ(OpenLinearDngTiles((folder_ / "missing.dng").string(), 64, 32), nullptr);

  // Strips instead of tiles.
  SyntheticDngOptions strips;
  strips.layout = SyntheticLayout::kLinearRaw;
  strips.width = 64;
  strips.height = 32;
  const std::string stripPath = (folder_ / "strips.dng").string();
  ASSERT_TRUE(testing::WriteSyntheticDng(stripPath, strips));
  EXPECT_EQ(OpenLinearDngTiles(stripPath, 64, 32), nullptr);
}

// Two qualifying directories at different offsets make the file ambiguous.
TEST_F(LinearDngTilesTest, TwoQualifyingDirectoriesDoNotOpen) {
  const std::string path = (folder_ / "twice.tif").string();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const cv::Mat picture = PictureMat(32, 16);
  const auto tile = EncodeLosslessJpeg(picture);
  for (int directory = 0; directory < 2; ++directory) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    ASSERT_EQ(TIFFWriteRawTile(tif, 0, const_cast<std::uint8_t*>(tile.data()), static_cast<tmsize_t>(tile.size())),
              static_cast<tmsize_t>(tile.size()));
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
  EXPECT_EQ(OpenLinearDngTiles(path, 32, 16), nullptr);
  EXPECT_EQ(OpenLinearDngTiles(path, 32, 17), nullptr);
}

// Samples whose differences from the left neighbour fall in category k
// with probability 2^-(k+1), up to the 16-bit category: the fitted tables
// then hold short and long codes (up to 16 bits) side by side.
std::vector<std::uint16_t> SkewedSamples(int width, int height, unsigned seed) {
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height * 3);
  cv::RNG rng(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int category = 0;
        while (category < 16 && rng.uniform(0, 2) == 1) ++category;
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3 + c;
        const int previous = x > 0 ? samples[i - 3] : 32768;
        const int magnitude = category == 0 ? 0 : (1 << (category - 1)) + rng.uniform(0, 1 << (category - 1));
        samples[i] = static_cast<std::uint16_t>((previous + (rng.uniform(0, 2) ? magnitude : -magnitude)) & 0xffff);
      }
    }
  }
  return samples;
}

// Every predictor, with and without restart markers (every four rows), in
// streams with fitted Huffman tables over data with codes of every length:
// our tile decoder gives back the samples written, and LibRaw's own decode
// of the same DNG agrees on every sample without restarts, and with them
// for predictor 1. For predictors 2 to 7 LibRaw 0.20 keeps predicting from
// the row above on the first row after a restart, where the lossless JPEG
// process (and this decoder) falls back to the left neighbour; there the
// written samples are the reference.
TEST_F(LinearDngTilesTest, AgreesWithLibRawsOwnDecodeOfTheFile) {
  constexpr int kW = 96;
  constexpr int kH = 48;
  for (int predictor = 1; predictor <= 7; ++predictor) {
    for (const int restartRows : {0, 4}) {
      SCOPED_TRACE(::testing::Message() << "predictor " << predictor << " restart rows " << restartRows);
      LosslessJpegOptions jpeg;
      jpeg.predictor = predictor;
      jpeg.restartInterval = restartRows * 32;
      char name[32];
      std::snprintf(name, sizeof name, "p%dr%d.dng", predictor, restartRows);
      const std::vector<std::uint16_t> samples = SkewedSamples(kW, kH, static_cast<unsigned>(predictor));
      const std::string path = WriteTiled(kW, kH, 32, 16, jpeg, false, name, samples);
      LibRaw processor(0);
      ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
      ASSERT_EQ(processor.unpack(), LIBRAW_SUCCESS);
      const auto& raw = processor.imgdata.rawdata;
      const std::uint16_t* pixels = nullptr;
      int step = 0;
      if (raw.color3_image != nullptr) {
        pixels = &raw.color3_image[0][0];
        step = 3;
      } else if (raw.color4_image != nullptr) {
        pixels = &raw.color4_image[0][0];
        step = 4;
      }
      ASSERT_NE(pixels, nullptr);
      auto source = OpenLinearDngTiles(path, kW, kH);
      ASSERT_NE(source, nullptr);
      cv::Mat ours;
      ASSERT_TRUE(ReadLinearDngTileRegion(*source, 0, 0, kW, kH, &ours));
      const std::size_t pitch = raw.sizes.raw_pitch / (2 * static_cast<std::size_t>(step));
      int mismatches = 0;  // against LibRaw
      int wrong = 0;       // against the samples written
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          for (int c = 0; c < 3; ++c) {
            const std::uint16_t value = ours.at<cv::Vec3w>(y, x)[c];
            mismatches += value != pixels[(y * pitch + x) * step + c];
            wrong += value != samples[(static_cast<std::size_t>(y) * kW + x) * 3 + c];
          }
        }
      }
      if (restartRows == 0 || predictor == 1) {
        EXPECT_EQ(mismatches, 0);
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(LinearDngTilesTest, RoutingTest) {
  const std::string path = WriteTiled(64, 32, 32, 16);
  LibRaw processor(0);
  ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
  testing::ScopedEnvironmentVariable camconst("KESTRINE_CAMCONST_JSON", nullptr);
  testing::ScopedEnvironmentVariable autoWb("KESTRINE_RAW_CONTENT_AUTO_WB", nullptr);

  // The open leaves LibRaw's memory limit at its default: not routed.
  EXPECT_EQ(ProbeTiledLinearDng(processor, path, 8, nullptr), nullptr);
  processor.imgdata.params.max_raw_memory_mb = 4096;
  EXPECT_NE(ProbeTiledLinearDng(processor, path, 8, nullptr), nullptr);
  EXPECT_EQ(ProbeTiledLinearDng(processor, path, 6, nullptr), nullptr);

  RawDecodeContext context(8, BuildRawDecodeContextKey(8));
  EXPECT_NE(ProbeTiledLinearDng(processor, path, 8, &context), nullptr);
  context.sourceIntent = 2;
  EXPECT_EQ(ProbeTiledLinearDng(processor, path, 8, &context), nullptr);

  {
    testing::ScopedEnvironmentVariable on("KESTRINE_RAW_CONTENT_AUTO_WB", "Yes");
    EXPECT_EQ(ProbeTiledLinearDng(processor, path, 8, nullptr), nullptr);
  }
  {
    testing::ScopedEnvironmentVariable file("KESTRINE_CAMCONST_JSON", "/nonexistent/camconst.json");
    EXPECT_EQ(ProbeTiledLinearDng(processor, path, 8, nullptr), nullptr);
  }
  processor.imgdata.color.curve[1000] = 1001;
  EXPECT_EQ(ProbeTiledLinearDng(processor, path, 8, nullptr), nullptr);
}

}  // namespace
}  // namespace vell
