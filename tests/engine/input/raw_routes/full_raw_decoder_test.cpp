#include "engine/input/raw_routes/full_raw_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/engine/synthetic_flat_field.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

constexpr SyntheticLayout kBayerPhases[] = {SyntheticLayout::kBayerRggb, SyntheticLayout::kBayerBggr,
                                            SyntheticLayout::kBayerGrbg, SyntheticLayout::kBayerGbrg};

class FullRawDecoderTest : public ::testing::Test {
 protected:
  FullRawDecoderTest() {
    for (const char* name : {"KESTRINE_CAMCONST_JSON", "KESTRINE_RAW_CONTENT_AUTO_WB", "KESTRINE_BAYER_DEMOSAIC",
                             "KESTRINE_LIBRAW_HALF", "KESTRINE_REDUCED_HALF_BAYER_CELLS", "KESTRINE_RAW_INPUT"}) {
      env_.Unset(name);
    }
  }

  static SyntheticDngOptions Options(SyntheticLayout layout, int width = 64, int height = 48) {
    SyntheticDngOptions options;
    options.layout = layout;
    options.width = width;
    options.height = height;
    return options;
  }
  std::string Write(const std::string& name, const SyntheticDngOptions& options) {
    const std::string path = dir_.File(name);
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  // The whole frame decoded at half size by the full-sensor driver.
  static cv::Mat WholeHalfDecode(const std::string& path, int code) {
    VellLibRaw raw;
    if (OpenLibRawFile(raw, path, nullptr, false) != 0) return {};
    DecodedRawImage result;
    RawDecodeProfile profile;
    DecodeFullBayer(result, raw, 1, code, &profile, nullptr, nullptr, false, nullptr, nullptr);
    return result.image;
  }

  static double MaxDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 1e30;
    return cv::norm(a, b, cv::NORM_INF);
  }

  testing::ScopedEnvironment env_;
  testing::TempDir dir_;
};

TEST_F(FullRawDecoderTest, BandsMatchTheWholeHalfSizeDecodeInEveryPhase) {
  int index = 0;
  for (SyntheticLayout layout : kBayerPhases) {
    SCOPED_TRACE(index);
    SyntheticDngOptions options = Options(layout, 70, 46);
    const std::string path = Write("phase" + std::to_string(index++) + ".dng", options);
    std::string reason;
    auto decoder = OpenFullRawDecoder(path, &reason, nullptr);
    ASSERT_NE(decoder, nullptr) << reason;
    EXPECT_EQ(reason, "ordinary_bayer_half_rows_v1");
    EXPECT_EQ(decoder->strategy, "ordinary_bayer_half_rows_v1");
    EXPECT_EQ(decoder->outputWidth, 35);
    EXPECT_EQ(decoder->outputHeight, 23);
    EXPECT_TRUE(decoder->workingPrimaries);

    const cv::Mat whole = WholeHalfDecode(path, 8);
    ASSERT_EQ(whole.size(), cv::Size(35, 23));
    // Bands of uneven sizes and starts, stitched together.
    cv::Mat stitched(23, 35, CV_32FC3);
    const int bands[][2] = {{0, 1}, {1, 6}, {7, 9}, {16, 7}};
    for (const auto& band : bands) {
      cv::Mat rows;
      ASSERT_TRUE(decoder->DecodeRows(band[0], band[1], &rows, &reason, false)) << reason;
      EXPECT_TRUE(reason.empty());
      ASSERT_EQ(rows.size(), cv::Size(35, band[1]));
      ASSERT_EQ(rows.type(), CV_32FC3);
      rows.copyTo(stitched.rowRange(band[0], band[0] + band[1]));
    }
    EXPECT_LT(MaxDifference(stitched, whole), 1e-5);
  }
}

TEST_F(FullRawDecoderTest, CellsAverageTheirGreensAfterBlackAndScale) {
  // Every site of a colour has its own level; the two greens differ.
  SyntheticDngOptions options = Options(SyntheticLayout::kBayerGrbg, 32, 24);
  options.blackLevels = {200.0};
  options.samples.resize(32 * 24);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int colour = testing::SyntheticCfaColor(options, y, x);
      const bool secondGreen = colour == 1 && (y % 2) == 1;
      const int level = colour == 0 ? 3000 : colour == 2 ? 150 : secondGreen ? 5000 : 4000;  // blue below black
      options.samples[static_cast<std::size_t>(y) * 32 + x] = static_cast<std::uint16_t>(level + x);
    }
  }
  std::string reason;
  auto decoder = OpenFullRawDecoder(Write("levels.dng", options), &reason, nullptr);
  ASSERT_NE(decoder, nullptr) << reason;
  cv::Mat rows;
  ASSERT_TRUE(decoder->DecodeRows(3, 2, &rows, &reason, true)) << reason;
  const auto& s = decoder->scaling;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 16; ++c) {
      // GRBG: (0,0) green, (0,1) red, (1,0) blue, (1,1) second green.
      const float red = (3000.0f + 2 * c + 1 - s.black[0]) * s.scale[0];
      const float green = ((4000.0f + 2 * c - s.black[1]) * s.scale[1] + (5000.0f + 2 * c + 1 - s.black[3]) * s.scale[3]) / 2;
      const cv::Vec3f v = rows.at<cv::Vec3f>(r, c);
      EXPECT_NEAR(v[0], red, 1e-5f);
      EXPECT_NEAR(v[1], green, 1e-5f);
      EXPECT_EQ(v[2], 0.0f);  // below black
    }
  }
}

TEST_F(FullRawDecoderTest, BandRequestsOutsideTheImageAreRefusedAndTheDecoderStaysUsable) {
  std::string reason;
  auto decoder = OpenFullRawDecoder(Write("bounds.dng", Options(SyntheticLayout::kBayerRggb, 64, 48)), &reason,
                                    nullptr);
  ASSERT_NE(decoder, nullptr) << reason;
  ASSERT_EQ(decoder->outputHeight, 24);
  cv::Mat rows;
  struct Case {
    int first;
    int count;
  };
  for (const Case& c : {Case{14, 11}, Case{-1, 2}, Case{0, 0}, Case{24, 1}, Case{0, -3}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    EXPECT_FALSE(decoder->DecodeRows(c.first, c.count, &rows, &reason, false));
    EXPECT_EQ(reason, "row_out_of_bounds");
  }
  EXPECT_FALSE(decoder->DecodeRows(0, 1, nullptr, &reason, false));
  EXPECT_EQ(reason, "missing_output");
  EXPECT_EQ(FullRawDecoder::ProfileSnapshot(decoder.get()).reason, "missing_output");
  ASSERT_TRUE(decoder->DecodeRows(14, 10, &rows, &reason, false)) << reason;
  EXPECT_EQ(rows.rows, 10);
  ASSERT_TRUE(decoder->DecodeRows(23, 1, &rows, &reason, true)) << reason;
}

TEST_F(FullRawDecoderTest, BufferOpenAgreesWithTheFileAndRecordsTheProfile) {
  SyntheticDngOptions options = Options(SyntheticLayout::kBayerBggr, 65, 41);
  options.activeArea = std::array<std::uint32_t, 4>{1, 3, 41, 65};  // odd origin
  const std::string path = Write("buffer.dng", options);
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  auto fromFile = OpenFullRawDecoder(path, &reason, nullptr);
  ASSERT_NE(fromFile, nullptr) << reason;
  auto fromBuffer = OpenFullRawDecoderFromBuffer(path, bytes.data(), bytes.size(), &reason, nullptr);
  ASSERT_NE(fromBuffer, nullptr) << reason;
  const int left = fromBuffer->windowLeft;
  const int top = fromBuffer->windowTop;
  EXPECT_GT(left, 0);
  EXPECT_GT(top, 0);
  EXPECT_EQ(fromBuffer->outputWidth, (65 - left) / 2);
  EXPECT_EQ(fromBuffer->outputHeight, (41 - top) / 2);
  const int rows = fromBuffer->outputHeight;
  cv::Mat a, b;
  ASSERT_TRUE(fromFile->DecodeRows(0, rows, &a, &reason, false));
  ASSERT_TRUE(fromBuffer->DecodeRows(0, rows, &b, &reason, false));
  EXPECT_EQ(MaxDifference(a, b), 0.0);
  const cv::Mat whole = WholeHalfDecode(path, 8);
  EXPECT_EQ(whole.size(), a.size());
  EXPECT_LT(MaxDifference(a, whole), 1e-5);

  const RawDecodeProfile profile = FullRawDecoder::ProfileSnapshot(fromBuffer.get());
  EXPECT_TRUE(profile.profiled);
  EXPECT_TRUE(profile.sensorPath);
  EXPECT_EQ(profile.sourceBytes, bytes.size());
  EXPECT_EQ(profile.inputBytes, 65u * 41u * 2u);
  EXPECT_EQ(fromBuffer->rawBytes, 65u * 41u * 2u);
  EXPECT_EQ(profile.unpackCount, 1);
  EXPECT_EQ(profile.normalizedBytes, b.total() * 12u);
  EXPECT_EQ(profile.peakPayloadBytes, 65u * 41u * 2u + b.total() * 12u);
  EXPECT_EQ(FullRawDecoder::ProfileSnapshot(nullptr).peakPayloadBytes, 0u);
  EXPECT_FALSE(FullRawDecoder::ProfileSnapshot(nullptr).profiled);
}

TEST_F(FullRawDecoderTest, SensorCodesKeepCameraRgbAndContextsRevalidate) {
  const std::string path = Write("codes.dng", Options(SyntheticLayout::kBayerRggb));
  std::string reason;
  // Code 2 (sensor-clean) skips the matrix step.
  {
    testing::ScopedEnvironment env;
    env.Set("KESTRINE_RAW_INPUT", "sensor-clean");
    auto decoder = OpenFullRawDecoder(path, &reason, nullptr);
    ASSERT_NE(decoder, nullptr) << reason;
    EXPECT_FALSE(decoder->workingPrimaries);
    cv::Mat camera, developed;
    ASSERT_TRUE(decoder->DecodeRows(2, 4, &camera, &reason, true));
    ASSERT_TRUE(decoder->DecodeRows(2, 4, &developed, &reason, false));
    EXPECT_EQ(MaxDifference(camera, developed), 0.0);
  }
  // Code 8 turns camera RGB into the working primaries.
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  auto decoder = OpenFullRawDecoder(path, &reason, nullptr, &context);
  ASSERT_NE(decoder, nullptr) << reason;
  EXPECT_EQ(FullRawDecoder::ProfileSnapshot(decoder.get()).inputColorRecipeKey, context.inputColorRecipeKey);
  cv::Mat camera, developed;
  ASSERT_TRUE(decoder->DecodeRows(0, 3, &camera, &reason, true));
  ASSERT_TRUE(decoder->DecodeRows(0, 3, &developed, &reason, false));
  EXPECT_GT(MaxDifference(camera, developed), 1e-3);
  // A switch that changes decoded pixels invalidates the context.
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  env_.Set("KESTRINE_BAYER_DEMOSAIC", "vng");
  EXPECT_FALSE(decoder->DecodeRows(0, 3, &developed, &reason, false));
  EXPECT_EQ(reason, "raw_decode_context_changed");
}

TEST_F(FullRawDecoderTest, PhotoIntentDevelopsThroughTheRecordedStage) {
  const std::string path = Write("photo.dng", Options(SyntheticLayout::kBayerGbrg));
  std::string reason;
  auto photo = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(8), kRawIntentPhotoMetadataWb, &reason);
  ASSERT_NE(photo, nullptr) << reason;
  auto decoder = OpenFullRawDecoder(path, &reason, nullptr, photo.get());
  ASSERT_NE(decoder, nullptr) << reason;
  EXPECT_STREQ(decoder->scaling.source, "sensor-clean-black-white");
  EXPECT_TRUE(decoder->program.metadataWhiteBalanceAvailable);
  cv::Mat camera, developed;
  ASSERT_TRUE(decoder->DecodeRows(1, 5, &camera, &reason, true)) << reason;
  ASSERT_TRUE(decoder->DecodeRows(1, 5, &developed, &reason, false)) << reason;
  EXPECT_GT(MaxDifference(camera, developed), 1e-3);
}

TEST_F(FullRawDecoderTest, RefusalsNameTheirReason) {
  const std::string bayer = Write("bayer.dng", Options(SyntheticLayout::kBayerRggb));
  const std::string xtrans = Write("xtrans.dng", Options(SyntheticLayout::kXTrans, 72, 48));
  const std::string linear = Write("linear.dng", Options(SyntheticLayout::kLinearRaw));
  SyntheticDngOptions clippedOptions = Options(SyntheticLayout::kBayerRggb);
  clippedOptions.samples.assign(64 * 48, 16383);
  clippedOptions.asShotNeutral = std::array<double, 3>{1.0, 1.0, 1.0};
  const std::string clipped = Write("clipped.dng", clippedOptions);
  const std::string text = dir_.File("notes.txt");
  std::ofstream(text) << "not an image";
  const std::string missing = dir_.File("missing.nef");

  struct Case {
    const char* name;
    std::string path;
    const char* variable;
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {"not raw", text, nullptr, nullptr, "not_raw_input"},
      {"camera-native code", bayer, "KESTRINE_RAW_INPUT", "camera-native", "raw_input_mode_not_sensor_native"},
      {"libraw code", bayer, "KESTRINE_RAW_INPUT", "libraw-camera", "raw_input_mode_not_sensor_native"},
      {"content white balance", bayer, "KESTRINE_RAW_CONTENT_AUTO_WB", "yes", "content_auto_wb_not_row_bounded"},
      {"vng before opening", missing, "KESTRINE_BAYER_DEMOSAIC", "vng", "diagnostic_half_decode_policy"},
      {"libraw half", bayer, "KESTRINE_LIBRAW_HALF", "1", "diagnostic_half_decode_policy"},
      {"reduced half cells", bayer, "KESTRINE_REDUCED_HALF_BAYER_CELLS", "on", "diagnostic_half_decode_policy"},
      {"missing file", missing, nullptr, nullptr, "open_failed"},
      {"x-trans", xtrans, nullptr, nullptr, "unsupported_cfa"},
      {"linear", linear, nullptr, nullptr, "unsupported_cfa"},
      {"clipped", clipped, nullptr, nullptr, "requires_saturated_raw_fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnvironment env;
    if (c.variable != nullptr) env.Set(c.variable, c.value);
    std::string reason = "stale";
    EXPECT_EQ(OpenFullRawDecoder(c.path, &reason, nullptr), nullptr);
    EXPECT_EQ(reason, c.reason);
  }
  std::string reason;
  const char byte = 0;
  EXPECT_EQ(OpenFullRawDecoderFromBuffer(bayer, &byte, 0, &reason, nullptr), nullptr);
  EXPECT_EQ(reason, "empty_source_buffer");
  EXPECT_EQ(OpenFullRawDecoderFromBuffer(bayer, nullptr, 10, &reason, nullptr), nullptr);
  EXPECT_EQ(reason, "empty_source_buffer");
  // A context made under other switches.
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  env_.Set("KESTRINE_LIBRAW_HALF", "1");
  EXPECT_EQ(OpenFullRawDecoder(bayer, &reason, nullptr, &context), nullptr);
  EXPECT_EQ(reason, "raw_decode_context_changed");
}

TEST_F(FullRawDecoderTest, FlatFieldIsCheckedAtOpenAndAppliedToEveryDevelopedBand) {
  const std::string path = Write("flat.dng", Options(SyntheticLayout::kBayerRggb, 64, 48));
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  auto calibration = testing::UniformBayerFlatField(64, 48, 2.0f, context.IdentityDigest());
  std::string message;
  ASSERT_TRUE(ValidateFlatFieldCalibration(*calibration, &message)) << message;

  std::string reason;
  auto plain = OpenFullRawDecoder(path, &reason, nullptr, &context);
  ASSERT_NE(plain, nullptr) << reason;
  auto corrected = OpenFullRawDecoder(path, &reason, calibration, &context);
  ASSERT_NE(corrected, nullptr) << reason;
  cv::Mat a, b, camera;
  ASSERT_TRUE(plain->DecodeRows(5, 7, &a, &reason, false)) << reason;
  ASSERT_TRUE(corrected->DecodeRows(5, 7, &b, &reason, false)) << reason;
  EXPECT_LT(MaxDifference(a * 2.0, b), 1e-5);
  // Rows only: no flat field.
  ASSERT_TRUE(corrected->DecodeRows(5, 7, &camera, &reason, true)) << reason;
  cv::Mat plainCamera;
  ASSERT_TRUE(plain->DecodeRows(5, 7, &plainCamera, &reason, true)) << reason;
  EXPECT_EQ(MaxDifference(camera, plainCamera), 0.0);

  auto other = std::make_shared<FlatFieldCalibration>(*calibration);
  other->cameraModel = "Synthetic Two";
  EXPECT_EQ(OpenFullRawDecoder(path, &reason, other, &context), nullptr);
  EXPECT_EQ(reason, "flat_field_incompatible:camera_model_mismatch");
}

TEST_F(FullRawDecoderTest, DisplayImageWithoutContextIsLibRawsHalfSizeDevelopment) {
  std::string reason;
  auto decoder = OpenFullRawDecoder(Write("display.dng", Options(SyntheticLayout::kBayerRggb, 64, 48)), &reason,
                                    nullptr);
  ASSERT_NE(decoder, nullptr) << reason;
  EXPECT_FALSE(decoder->DecodeDisplayImage(nullptr, &reason));
  EXPECT_EQ(reason, "missing_display_output");
  cv::Mat display;
  ASSERT_TRUE(decoder->DecodeDisplayImage(&display, &reason)) << reason;
  EXPECT_TRUE(reason.empty());
  EXPECT_EQ(display.type(), CV_8UC3);
  EXPECT_EQ(display.size(), cv::Size(32, 24));
  EXPECT_GT(cv::mean(display)[1], 1.0);
}

TEST_F(FullRawDecoderTest, DisplayImageWithContextRendersTheRawOriginal) {
  std::string reason;
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  auto decoder = OpenFullRawDecoder(Write("display-context.dng", Options(SyntheticLayout::kBayerRggb, 64, 48)),
                                    &reason, nullptr, &context);
  ASSERT_NE(decoder, nullptr) << reason;
  cv::Mat display;
  ASSERT_TRUE(decoder->DecodeDisplayImage(&display, &reason)) << reason;
  EXPECT_TRUE(reason.empty());
  EXPECT_EQ(display.type(), CV_8UC3);
  EXPECT_EQ(display.size(), cv::Size(32, 24));
  EXPECT_GT(cv::mean(display)[1], 1.0);
  // The decoder stays usable for bands after a display.
  cv::Mat band;
  EXPECT_TRUE(decoder->DecodeRows(0, 4, &band, &reason, false)) << reason;
}

}  // namespace
}  // namespace vell
