#include "engine/input/raw_routes/regional_raw_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <unistd.h>

#include "engine/input/raw/decoded_raw_image.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw_routes/linear_dng_tile_reader.h"
#include "engine/input/raw_routes/linear_dng_tiles.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw_routes/raw_decoder_holders.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/replay/raw_original_replay.h"
#include "engine/input/sources/regional_image_source.h"
#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::ClearRawInputEnvironment;
using testing::ScopedEnvironment;
using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

// Samples survive as 16-bit codes in both paths; a code step after the
// camera matrix stays well below this.
constexpr double kTolerance = 2e-4;

std::vector<std::uint8_t> EncodeBlock(const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
  cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
  return testing::EncodeLosslessJpeg(image);
}

class RegionalRawDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRawInputEnvironment(env_);
    folder_ = scratch_.path();
  }

  std::string Write(const SyntheticDngOptions& options, const std::string& name) {
    const std::string path = (folder_ / name).string();
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  // The whole-image decode of the file, as the full-sensor path gives it.
  static cv::Mat WholeDecode(const std::string& path, const FlatFieldCalibration* flatField = nullptr) {
    VellLibRaw processor;
    std::string reason;
    if (OpenLibRawFile(processor, path, &reason, false) != 0) return cv::Mat();
    DecodedRawImage decoded;
    DecodeFullBayer(decoded, processor, 0, 8, nullptr, nullptr, flatField, false, nullptr, nullptr);
    return decoded.image;
  }

  ScopedEnvironment env_;
  testing::TemporaryFolder scratch_{"vell-regional-raw"};
  std::filesystem::path folder_;
};

struct FileCase {
  const char* name;
  SyntheticLayout layout;
  int width;
  int height;
  bool lossless;                     // lossless JPEG tiles
  bool siteBlack;                    // a 2 x 2 black pattern (no lookup table)
  std::optional<std::array<std::uint32_t, 4>> activeArea;  // shifts the first visible cell
  const char* strategy;
};

TEST_F(RegionalRawDecoderTest, RectanglesMatchTheWholeDecode) {
  const std::vector<FileCase> files = {
      {"rggb", SyntheticLayout::kBayerRggb, 70, 50, false, false, std::nullopt, "unpacked_bayer_regional_lookup_v1"},
      {"bggr", SyntheticLayout::kBayerBggr, 70, 50, false, false, std::nullopt, "unpacked_bayer_regional_lookup_v1"},
      {"grbg", SyntheticLayout::kBayerGrbg, 69, 51, false, false, std::nullopt, "unpacked_bayer_regional_lookup_v1"},
      {"gbrg", SyntheticLayout::kBayerGbrg, 70, 50, false, false, std::nullopt, "unpacked_bayer_regional_lookup_v1"},
      {"site black", SyntheticLayout::kBayerGrbg, 70, 50, false, true, std::nullopt, "unpacked_bayer_regional_v1"},
      {"odd active area", SyntheticLayout::kBayerRggb, 72, 52, false, false,
       std::array<std::uint32_t, 4>{1, 3, 51, 70}, "unpacked_bayer_regional_lookup_v1"},
      {"lossless", SyntheticLayout::kBayerGbrg, 96, 64, true, false, std::nullopt,
       "lossless_dng_bayer_regional_lookup_v1"},
      {"tile seams", SyntheticLayout::kBayerBggr, 2100, 1090, false, false, std::nullopt,
       "unpacked_bayer_regional_lookup_v1"},
  };
  for (const FileCase& file : files) {
    SCOPED_TRACE(file.name);
    SyntheticDngOptions options;
    options.layout = file.layout;
    options.width = file.width;
    options.height = file.height;
    options.activeArea = file.activeArea;
    if (file.siteBlack) {
      options.blackLevels = {250.0, 262.0, 256.0, 244.0};
      options.blackLevelRepeat = {2, 2};
    }
    if (file.lossless) {
      options.tileWidth = 32;
      options.tileHeight = 32;
      options.blockEncoder = EncodeBlock;
    }
    const std::string path = Write(options, std::string("file-") + std::to_string(&file - files.data()) + ".dng");
    const cv::Mat whole = WholeDecode(path);
    ASSERT_FALSE(whole.empty());

    std::string reason;
    RawDecodeProfile profile;
    auto decoder = OpenRegionalRawDecoder(path, &reason, nullptr, &profile, nullptr);
    ASSERT_TRUE(decoder) << reason;
    EXPECT_EQ(reason, file.strategy);
    EXPECT_EQ(decoder->strategy, file.strategy);
    ASSERT_EQ(RegionalRawDecoderSize(*decoder), whole.size());
    const int w = whole.cols, h = whole.rows;
    const std::vector<cv::Rect> rects = {
        {0, 0, w, h},         {1, 1, 7, 5},         {w - 5, h - 3, 5, 3}, {3, 0, 10, 1},
        {0, h - 1, w, 1},     {w - 1, 0, 1, h},     {17, 9, 33, 21},      {2, 3, 1, 1},
        {w / 2 + 1, h / 2, w / 2 - 1, h / 2},
    };
    for (const cv::Rect& rect : rects) {
      SCOPED_TRACE(::testing::Message() << rect);
      cv::Mat region;
      ASSERT_TRUE(RegionalDemosaic(*decoder, rect, &region, &reason)) << reason;
      EXPECT_TRUE(reason.empty());
      ASSERT_EQ(region.type(), CV_32FC3);
      ASSERT_EQ(region.size(), rect.size());
      EXPECT_LE(cv::norm(region, whole(rect), cv::NORM_INF), kTolerance);
    }
    if (file.width > 2048) {
      // Rectangles across the seams of the 1024 x 2048 demosaic tiles.
      for (const cv::Rect& rect : {cv::Rect(2040, 1015, 60, 20), cv::Rect(2047, 1023, 2, 2),
                                   cv::Rect(1023, 1, 1026, 1088)}) {
        SCOPED_TRACE(::testing::Message() << rect);
        cv::Mat region;
        ASSERT_TRUE(RegionalDemosaic(*decoder, rect, &region, &reason)) << reason;
        EXPECT_LE(cv::norm(region, whole(rect), cv::NORM_INF), kTolerance);
      }
    }
  }
}

TEST_F(RegionalRawDecoderTest, SensorRowsCarryTheProgram) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kBayerGrbg;
  const std::string path = Write(options, "rows.dng");
  const cv::Mat whole = WholeDecode(path);
  ASSERT_FALSE(whole.empty());
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  std::string reason;
  auto decoder = OpenRegionalRawDecoder(path, &reason, nullptr, nullptr, &context);
  ASSERT_TRUE(decoder) << reason;

  DecodedRawImage rows;
  RawOriginalProgram program;
  ASSERT_TRUE(DecodeSensorRows(decoder.get(), 5, 7, &rows, &program, &reason)) << reason;
  ASSERT_EQ(rows.image.size(), cv::Size(whole.cols, 7));
  // The rows are the camera plane; the program's stage develops them.
  ASSERT_EQ(program.stages.size(), 1u);
  cv::Mat developed = rows.image.clone();
  ApplyRawOriginalStage(developed, program.stages.front());
  EXPECT_LE(cv::norm(developed, whole(cv::Rect(0, 5, whole.cols, 7)), cv::NORM_INF), kTolerance);
  EXPECT_EQ(rows.workingPrimaries, 1u);
  EXPECT_EQ(program.inputColorRecipeKey, context.inputColorRecipeKey);
  EXPECT_EQ(program.primaryIdentity.cameraModel, "Synthetic One");

  EXPECT_FALSE(DecodeSensorRows(nullptr, 0, 1, &rows, &program, &reason));
  EXPECT_EQ(reason, "sensor_rows_owner_unavailable");
  EXPECT_FALSE(DecodeSensorRows(decoder.get(), 0, 1, nullptr, &program, &reason));
  EXPECT_EQ(reason, "sensor_rows_owner_unavailable");
  EXPECT_FALSE(DecodeSensorRows(decoder.get(), 45, 4, &rows, &program, &reason));
  EXPECT_EQ(reason, "tile_out_of_bounds");
}

TEST_F(RegionalRawDecoderTest, OpeningRefusesWhatItCannotMatch) {
  struct RefusalCase {
    const char* name;
    SyntheticLayout layout;
    std::function<void(ScopedEnvironment&, const std::filesystem::path&)> environment;
    int expectedWidth;
    bool clipped;
    const char* reason;
  };
  auto none = [](ScopedEnvironment&, const std::filesystem::path&) {};
  const std::vector<RefusalCase> cases = {
      {"x-trans", SyntheticLayout::kXTrans, none, 0, false, "unsupported_regional_bayer_decoder_or_mode"},
      {"linear", SyntheticLayout::kLinearRaw, none, 0, false, "unsupported_regional_bayer_decoder_or_mode"},
      {"camera constants file", SyntheticLayout::kBayerRggb,
       [](ScopedEnvironment& env, const std::filesystem::path& folder) {
         env.Set("KESTRINE_CAMCONST_JSON", (folder / "camconst.json").string());
       },
       0, false, "external_camconst_not_yet_tiled"},
      {"content white balance", SyntheticLayout::kBayerRggb,
       [](ScopedEnvironment& env, const std::filesystem::path&) { env.Set("KESTRINE_RAW_CONTENT_AUTO_WB", "on"); }, 0,
       false, "content_auto_wb_not_yet_tiled"},
      {"other demosaic", SyntheticLayout::kBayerRggb,
       [](ScopedEnvironment& env, const std::filesystem::path&) { env.Set("KESTRINE_BAYER_DEMOSAIC", "vng"); }, 0,
       false, "unsupported_regional_bayer_decoder_or_mode"},
      {"recorded tiled source", SyntheticLayout::kBayerRggb, none, 64, false, "tiled_linear_dng_source_changed"},
      {"clipped frame", SyntheticLayout::kBayerRggb, none, 0, true, "requires_saturated_raw_fallback"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env;
    c.environment(env, folder_);
    SyntheticDngOptions options;
    options.layout = c.layout;
    if (c.clipped) {
      // Neutral gains, so that every channel reaches full scale.
      options.asShotNeutral = std::array<double, 3>{1.0, 1.0, 1.0};
      options.samples.assign(static_cast<std::size_t>(options.width) * options.height, 16383);
    }
    const std::string path = Write(options, std::string("refused-") + std::to_string(&c - cases.data()) + ".dng");
    std::string reason;
    EXPECT_FALSE(OpenRegionalRawDecoder(path, &reason, nullptr, nullptr, nullptr, c.expectedWidth, c.expectedWidth));
    EXPECT_EQ(reason, c.reason);
  }

  std::string reason;
  EXPECT_FALSE(OpenRegionalRawDecoder((folder_ / "missing.dng").string(), &reason, nullptr, nullptr, nullptr));
  EXPECT_FALSE(reason.empty());
}

TEST_F(RegionalRawDecoderTest, BadRectanglesLeaveTheDecoderUsable) {
  SyntheticDngOptions options;
  const std::string path = Write(options, "bad-rects.dng");
  std::string reason;
  auto decoder = OpenRegionalRawDecoder(path, &reason, nullptr, nullptr, nullptr);
  ASSERT_TRUE(decoder) << reason;
  cv::Mat region;
  const std::vector<std::pair<cv::Rect, const char*>> cases = {
      {cv::Rect(0, 0, 0, 5), "tile_out_of_bounds"},  {cv::Rect(0, 0, 5, 0), "tile_out_of_bounds"},
      {cv::Rect(-1, 0, 5, 5), "tile_out_of_bounds"}, {cv::Rect(60, 0, 5, 5), "tile_out_of_bounds"},
      {cv::Rect(0, 44, 5, 5), "tile_out_of_bounds"},
  };
  for (const auto& [rect, code] : cases) {
    SCOPED_TRACE(::testing::Message() << rect);
    EXPECT_FALSE(RegionalDemosaic(*decoder, rect, &region, &reason));
    EXPECT_EQ(reason, code);
  }
  EXPECT_FALSE(RegionalDemosaic(*decoder, cv::Rect(0, 0, 4, 4), nullptr, &reason));
  EXPECT_EQ(reason, "missing_output");
  EXPECT_TRUE(RegionalDemosaic(*decoder, cv::Rect(60, 44, 4, 4), &region, &reason)) << reason;
}

TEST_F(RegionalRawDecoderTest, StaleContextStopsOpeningAndReading) {
  SyntheticDngOptions options;
  const std::string path = Write(options, "context.dng");
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  std::string reason;
  auto decoder = OpenRegionalRawDecoder(path, &reason, nullptr, nullptr, &context);
  ASSERT_TRUE(decoder) << reason;
  ScopedEnvironment env;
  env.Set("KESTRINE_BYPASS_KESTRINE_CCM", "1");
  cv::Mat region;
  EXPECT_FALSE(RegionalDemosaic(*decoder, cv::Rect(0, 0, 8, 8), &region, &reason));
  EXPECT_EQ(reason, "raw_decode_context_changed");
  EXPECT_FALSE(OpenRegionalRawDecoder(path, &reason, nullptr, nullptr, &context));
  EXPECT_EQ(reason, "raw_decode_context_changed");
}

TEST_F(RegionalRawDecoderTest, RegionalImageSourceReadsThroughTheDecoder) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kBayerBggr;
  const std::string path = Write(options, "source.dng");
  const cv::Mat whole = WholeDecode(path);
  std::string reason;
  auto source = OpenRegionalImageSource(path, &reason, nullptr, nullptr, false, false, false);
  ASSERT_TRUE(source) << reason;
  EXPECT_EQ(source->kind, kRegionalKindRaw);
  EXPECT_EQ(source->domain, 1);
  EXPECT_EQ(source->SourceSize(), whole.size());
  cv::Mat region;
  ASSERT_TRUE(source->ReadRegion(cv::Rect(5, 7, 21, 13), &region, &reason)) << reason;
  EXPECT_LE(cv::norm(region, whole(cv::Rect(5, 7, 21, 13)), cv::NORM_INF), kTolerance);
  EXPECT_FALSE(source->ReadRegion(cv::Rect(60, 0, 8, 8), &region, &reason));
  EXPECT_EQ(reason, "tile_out_of_bounds");

  // The sensor-native code leaves rectangles in camera RGB.
  const RawDecodeContext native = BuildPrimaryRawDecodeContext(4);
  auto sensor = OpenRegionalImageSource(path, &reason, nullptr, &native, false, false, false);
  ASSERT_TRUE(sensor) << reason;
  EXPECT_EQ(sensor->domain, 0);

  EXPECT_FALSE(OpenRegionalImageSource((folder_ / "xtrans.dng").string(), &reason, nullptr, nullptr, false, false,
                                       false));
  EXPECT_FALSE(reason.empty());
  SyntheticDngOptions xtrans;
  xtrans.layout = SyntheticLayout::kXTrans;
  const std::string xtransPath = Write(xtrans, "xtrans.dng");
  EXPECT_FALSE(OpenRegionalImageSource(xtransPath, &reason, nullptr, nullptr, false, false, false));
  EXPECT_EQ(reason, "unsupported_regional_bayer_decoder_or_mode");
}

TEST_F(RegionalRawDecoderTest, FlatFieldSeesEachRectangleAtItsOwnPlace) {
  SyntheticDngOptions options;
  const std::string path = Write(options, "flat.dng");
  auto calibration = std::make_shared<FlatFieldCalibration>();
  calibration->cameraMake = "Maker";
  calibration->cameraModel = "Model";
  calibration->sensorFamily = "bayer";
  calibration->rawPipelineFamily = "standard_bayer";
  calibration->primaryInputSha256 = std::string(64, 'a');
  calibration->visibleWidth = 64;
  calibration->visibleHeight = 48;
  calibration->gridWidth = 3;
  calibration->gridHeight = 2;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 3; ++i) {
      const float g = 1.0f + 0.5f * static_cast<float>(i) + 0.25f * static_cast<float>(j);
      calibration->gains.insert(calibration->gains.end(), {g, g * 0.9f, g * 1.1f});
      calibration->confidence.push_back(1.0f);
    }
  }
  const cv::Mat whole = WholeDecode(path, calibration.get());
  ASSERT_FALSE(whole.empty());
  std::string reason;
  auto decoder = OpenRegionalRawDecoder(path, &reason, calibration, nullptr, nullptr);
  ASSERT_TRUE(decoder) << reason;
  for (const cv::Rect& rect : {cv::Rect(13, 7, 20, 11), cv::Rect(63, 47, 1, 1), cv::Rect(0, 0, 64, 48)}) {
    SCOPED_TRACE(::testing::Message() << rect);
    cv::Mat region;
    ASSERT_TRUE(RegionalDemosaic(*decoder, rect, &region, &reason)) << reason;
    EXPECT_LE(cv::norm(region, whole(rect), cv::NORM_INF), 2 * kTolerance);
  }
}

TEST_F(RegionalRawDecoderTest, PhotoIntentRowsKeepTheCameraPlaneAndOnePostOperation) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kBayerGbrg;
  const std::string path = Write(options, "photo.dng");
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  std::string reason;
  auto photo = DeriveRawDecodeContext(primary, kRawIntentPhotoMetadataWb, &reason);
  ASSERT_TRUE(photo) << reason;
  auto decoder = OpenRegionalRawDecoder(path, &reason, nullptr, nullptr, photo.get());
  ASSERT_TRUE(decoder) << reason;

  DecodedRawImage rows;
  RawOriginalProgram program;
  ASSERT_TRUE(DecodeSensorRows(decoder.get(), 2, 9, &rows, &program, &reason)) << reason;
  EXPECT_EQ(rows.workingPrimaries, 0u);
  ASSERT_EQ(program.stages.size(), 1u);
  cv::Mat developed = rows.image.clone();
  ApplyRawOriginalStage(developed, program.stages.front());
  cv::Mat region;
  ASSERT_TRUE(RegionalDemosaic(*decoder, cv::Rect(0, 2, rows.image.cols, 9), &region, &reason)) << reason;
  EXPECT_LE(cv::norm(developed, region, cv::NORM_INF), 1e-5);
  EXPECT_GT(cv::norm(rows.image, region, cv::NORM_INF), 1e-3);  // the plane itself is still camera RGB
}

TEST_F(RegionalRawDecoderTest, LinearDngBandsMatchOneTileRead) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kLinearRaw;
  options.width = 64;
  options.height = 224;
  options.tileWidth = 32;
  options.tileHeight = 32;
  options.blockEncoder = EncodeBlock;
  const std::string path = Write(options, "linear.dng");
  LibRaw processor(0);
  ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
  std::unique_ptr<LinearDngTileReader> reader;
  ASSERT_TRUE(CreateLinearDngTileReader(reader, processor, OpenLinearDngTiles(path, 64, 224)));
  for (const cv::Rect& rect : {cv::Rect(0, 0, 64, 224), cv::Rect(3, 95, 17, 98), cv::Rect(63, 223, 1, 1)}) {
    SCOPED_TRACE(::testing::Message() << rect);
    cv::Mat banded, once, unused;
    std::string reason;
    ASSERT_TRUE(ReadLinearDngBands(*reader, rect, banded, &reason)) << reason;
    ASSERT_TRUE(ReadLinearDngTile(*reader, rect, once, unused, false, &reason)) << reason;
    EXPECT_EQ(cv::norm(banded, once, cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace vell
