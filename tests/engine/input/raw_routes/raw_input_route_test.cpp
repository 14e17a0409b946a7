// The camera RAW route of DecodeInputImage on synthetic DNGs of known
// scenes.
#include "engine/input/raw_routes/raw_input_route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <libraw/libraw.h>

#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/input_decode.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/raw_routes/linear_dng_tile_reader.h"
#include "engine/input/raw_routes/linear_dng_tiles.h"
#include "platform/fault_seam.h"
#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/engine/synthetic_flat_field.h"

namespace vell {
namespace {

// XYZ (D65) to linear sRGB, the inverse of LibRaw's sRGB-to-XYZ table: a
// camera with this colour matrix records linear sRGB.
constexpr testing::Matrix3x3 kXyzToSrgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                           0.0415560, 0.0556434,  -0.2040259, 1.0572252};

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr double kBlack = 256.0;
constexpr double kWhite = 16383.0;

testing::SyntheticDngOptions SrgbCamera() {
  testing::SyntheticDngOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.blackLevels = {kBlack};
  options.whiteLevel = static_cast<std::uint32_t>(kWhite);
  options.colorMatrix1 = kXyzToSrgb;
  options.calibrationIlluminant1 = 21;
  options.asShotNeutral = std::array<double, 3>{1.0, 1.0, 1.0};
  return options;
}

// A uniform linear sRGB patch as CFA samples.
std::vector<std::uint16_t> Patch(const testing::SyntheticDngOptions& options, const cv::Vec3d& rgb) {
  std::vector<std::uint16_t> scene(static_cast<std::size_t>(options.width * options.height * 3));
  for (std::size_t i = 0; i < scene.size(); ++i) {
    scene[i] = static_cast<std::uint16_t>(std::lround(kBlack + rgb[static_cast<int>(i % 3)] * (kWhite - kBlack)));
  }
  return testing::MosaicFromRgb(options, scene);
}

cv::Vec3d ToRec2020(const cv::Vec3d& srgb) {
  const auto& m = ComputeLinearSrgbToRec2020Matrix().m;
  cv::Vec3d out;
  for (int c = 0; c < 3; ++c) out[c] = m[c * 3] * srgb[0] + m[c * 3 + 1] * srgb[1] + m[c * 3 + 2] * srgb[2];
  return out;
}

struct Decode {
  DecodedInputImage image;
  InputDecodeReport report;
  cv::Mat preview;
};

Decode DecodeRaw(const std::string& path, std::optional<std::int32_t> code, bool halfSize = false,
           const RawDecodeContext* context = nullptr, RawOriginalCapture* record = nullptr,
           std::shared_ptr<const FlatFieldCalibration> flatField = nullptr, bool preview = false) {
  Decode d;
  d.image = DecodeInputImage(path, nullptr, 0, halfSize, &d.report, nullptr, flatField,
                             preview ? &d.preview : nullptr, code, record, context);
  return d;
}

cv::Vec3d Mean(const cv::Mat& image, int margin) {
  const cv::Mat inner = image(cv::Rect(margin, margin, image.cols - 2 * margin, image.rows - 2 * margin));
  const cv::Scalar m = cv::mean(inner);
  return {m[0], m[1], m[2]};
}

class RawInputRoute : public ::testing::Test {
 protected:
  testing::TempDir dir;

  std::string Write(const testing::SyntheticDngOptions& options, const std::string& name = "scene.dng") {
    const std::string path = dir.File(name);
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }
};

TEST_F(RawInputRoute, KnownSceneDecodesToItsLinearValuesInTheWorkingPrimaries) {
  testing::SyntheticDngOptions options = SrgbCamera();
  const cv::Vec3d scene(0.2, 0.4, 0.3);
  options.samples = Patch(options, scene);
  const std::string path = Write(options);

  const Decode d = DecodeRaw(path, 8);
  ASSERT_FALSE(d.image.image.empty()) << d.report.reason;
  EXPECT_EQ(d.image.image.type(), CV_32FC3);
  EXPECT_EQ(d.image.image.size(), cv::Size(kWidth, kHeight));
  EXPECT_EQ(d.image.colorState, 1u);
  EXPECT_EQ(d.image.sourceLayout, 3u);
  EXPECT_TRUE(d.report.rawRoute);
  EXPECT_TRUE(d.report.decoded);
  EXPECT_EQ(d.report.sourceLayout, 3u);
  EXPECT_EQ(d.report.outputBytes, static_cast<std::uint64_t>(kWidth) * kHeight * 12);
  const cv::Vec3d expected = ToRec2020(scene);
  const cv::Vec3d got = Mean(d.image.image, 4);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], 2e-3) << "channel " << c;

  // Half size keeps the values and halves the geometry.
  const Decode half = DecodeRaw(path, 8, true);
  ASSERT_FALSE(half.image.image.empty()) << half.report.reason;
  EXPECT_EQ(half.image.image.size(), cv::Size(kWidth / 2, kHeight / 2));
  EXPECT_TRUE(half.report.halfSize);
  const cv::Vec3d halfGot = Mean(half.image.image, 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(halfGot[c], expected[c], 2e-3) << "channel " << c;
}

TEST_F(RawInputRoute, LibRawDevelopmentAgreesWithTheOwnSensorPath) {
  // The default gradient scene. LibRaw's development (code 1, linear sRGB)
  // carried into Rec. 2020 and the program's own path (code 8) must agree:
  // mean difference below 0.05 % and every interior pixel within 0.1 % of
  // full scale (the two bilinear interpolations differ at the edges, which
  // are left out).
  const std::string path = Write(SrgbCamera());
  const Decode own = DecodeRaw(path, 8);
  const Decode libraw = DecodeRaw(path, 1);
  ASSERT_FALSE(own.image.image.empty()) << own.report.reason;
  ASSERT_FALSE(libraw.image.image.empty()) << libraw.report.reason;
  EXPECT_EQ(libraw.image.colorState, 1u);
  ASSERT_EQ(own.image.image.size(), libraw.image.image.size());
  cv::Mat converted = libraw.image.image.clone();
  const auto& m = ComputeLinearSrgbToRec2020Matrix().m;
  cv::transform(converted, converted, cv::Matx33f(static_cast<float>(m[0]), static_cast<float>(m[1]),
                                                  static_cast<float>(m[2]), static_cast<float>(m[3]),
                                                  static_cast<float>(m[4]), static_cast<float>(m[5]),
                                                  static_cast<float>(m[6]), static_cast<float>(m[7]),
                                                  static_cast<float>(m[8])));
  const cv::Rect inner(4, 4, kWidth - 8, kHeight - 8);
  cv::Mat difference;
  cv::absdiff(own.image.image(inner), converted(inner), difference);
  const cv::Scalar mean = cv::mean(difference);
  double maxDifference = 0.0;
  cv::minMaxLoc(difference.reshape(1), nullptr, &maxDifference);
  for (int c = 0; c < 3; ++c) EXPECT_LT(mean[c], 5e-4) << "channel " << c;
  EXPECT_LT(maxDifference, 1e-3);
}

TEST_F(RawInputRoute, ReducedPlanePassFillsTheRecordOfAContextFreeHalfDecode) {
  const std::string path = Write(SrgbCamera());
  RawOriginalCapture record;
  const Decode d = DecodeRaw(path, 8, true, nullptr, &record);
  ASSERT_FALSE(d.image.image.empty()) << d.report.reason;
  EXPECT_TRUE(record.callerOwned);
  EXPECT_EQ(record.reducedImage.size(), cv::Size(kWidth / 2, kHeight / 2));
  EXPECT_EQ(record.program.primaryIdentity.cfaKind, "bayer");
  EXPECT_GE(d.report.unpackCount, 1);
}

TEST_F(RawInputRoute, PreviewIsLibRawsEightBitRendering) {
  const std::string path = Write(SrgbCamera());
  const Decode d = DecodeRaw(path, 8, false, nullptr, nullptr, nullptr, true);
  ASSERT_FALSE(d.image.image.empty()) << d.report.reason;
  ASSERT_FALSE(d.preview.empty());
  EXPECT_EQ(d.preview.type(), CV_8UC3);
  EXPECT_EQ(d.preview.size(), cv::Size(kWidth / 2, kHeight / 2)) << "LibRaw's half-size development";
}

TEST_F(RawInputRoute, CodeOneMarksTheProgramAsLinearSrgb) {
  const std::string path = Write(SrgbCamera());
  RawOriginalCapture record;
  const Decode d = DecodeRaw(path, 1, false, nullptr, &record);
  ASSERT_FALSE(d.image.image.empty()) << d.report.reason;
  EXPECT_TRUE(record.program.displayAsLinearSrgb);
  EXPECT_EQ(d.image.colorState, 1u);
  EXPECT_GT(d.report.processMs, 0.0);
}

TEST_F(RawInputRoute, FixedContextWhiteBalanceReplacesTheCameraMultipliers) {
  const std::string path = Write(SrgbCamera());
  RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  std::string reason;
  std::shared_ptr<RawDecodeContext> photo = DeriveRawDecodeContext(primary, kRawIntentPhotoMetadataWb, &reason);
  ASSERT_TRUE(photo) << reason;
  photo->scanRollWhiteBalance = {2.0f, 1.0f, 1.5f, 1.0f};
  photo->hasScanRollWhiteBalance = true;
  RawOriginalCapture record;
  DecodeRaw(path, std::nullopt, false, photo.get(), &record);
  EXPECT_EQ(record.program.metadataWhiteBalance, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
  EXPECT_TRUE(record.program.metadataWhiteBalanceAvailable);
}

TEST_F(RawInputRoute, FailureReasons) {
  // Camera-native RGB needs a mosaic.
  testing::SyntheticDngOptions linear = SrgbCamera();
  linear.layout = testing::SyntheticLayout::kLinearRaw;
  const std::string linearPath = Write(linear, "linear.dng");
  const RawDecodeContext native = BuildPrimaryRawDecodeContext(10);
  const Decode nativeDecode = DecodeRaw(linearPath, std::nullopt, false, &native);
  EXPECT_TRUE(nativeDecode.image.image.empty());
  EXPECT_EQ(nativeDecode.report.reason, "input_color_native_rgb_requires_mosaic_raw");

  // A linear colour DNG without usable colour data under code 1.
  testing::SyntheticDngOptions noMatrix = linear;
  noMatrix.colorMatrix1.reset();
  const Decode invalid = DecodeRaw(Write(noMatrix, "nomatrix.dng"), 1);
  EXPECT_TRUE(invalid.image.image.empty());
  EXPECT_EQ(invalid.report.reason, "dng_color_matrix_invalid");

  // A flat field of another camera.
  const std::string bayerPath = Write(SrgbCamera(), "bayer.dng");
  auto other = std::make_shared<FlatFieldCalibration>();
  other->cameraMake = "Elsewhere";
  other->cameraModel = "Other Camera";
  other->visibleWidth = kWidth;
  other->visibleHeight = kHeight;
  const Decode mismatch = DecodeRaw(bayerPath, 8, false, nullptr, nullptr, other);
  EXPECT_TRUE(mismatch.image.image.empty());
  EXPECT_EQ(mismatch.report.reason.rfind("flat_field_incompatible", 0), 0u) << mismatch.report.reason;

  // Bytes that are not a camera file.
  const std::string garbage = dir.File("broken.dng");
  std::ofstream(garbage) << "not a raw file at all";
  const Decode broken = DecodeRaw(garbage, 8);
  EXPECT_TRUE(broken.image.image.empty());
  EXPECT_FALSE(broken.report.decoded);
  EXPECT_EQ(broken.report.reason, "dng_probe_failed");
}

TEST_F(RawInputRoute, LibRawsSrgbDevelopmentRefusesAFlatFieldWithAReason) {
  // The flat field fits the capture; LibRaw's sRGB conversion (code 1) has
  // mixed the camera channels it would correct.
  const std::string path = Write(SrgbCamera());
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(1);
  auto flatField = testing::UniformBayerFlatField(kWidth, kHeight, 1.0f, context.IdentityDigest());
  const Decode refused = DecodeRaw(path, std::nullopt, false, &context, nullptr, flatField);
  EXPECT_TRUE(refused.image.image.empty());
  EXPECT_FALSE(refused.report.decoded);
  EXPECT_EQ(refused.report.reason, "libraw_srgb_flat_field_unsupported");

  // The same flat field with the program's own development is applied.
  const RawDecodeContext own = BuildPrimaryRawDecodeContext(8);
  const Decode corrected = DecodeRaw(path, std::nullopt, false, &own, nullptr,
                                     testing::UniformBayerFlatField(kWidth, kHeight, 1.0f, own.IdentityDigest()));
  EXPECT_FALSE(corrected.image.image.empty()) << corrected.report.reason;
}

// The entry asks once before opening, the route after the open, before the
// development and after it, on both development roads.
TEST_F(RawInputRoute, CancelStopsTheDecodeBetweenItsStages) {
  const std::string path = Write(SrgbCamera());
  for (const std::int32_t code : {8, 1}) {
    SCOPED_TRACE(code);
    int asked = 0;
    InputDecodeReport report;
    const DecodedInputImage whole = DecodeInputImage(path, nullptr, 0, false, &report, nullptr, nullptr, nullptr,
                                                     code, nullptr, nullptr, [&] { return ++asked > 99; });
    ASSERT_FALSE(whole.image.empty()) << report.reason;
    const int asks = asked;
    EXPECT_GE(asks, 3) << "before opening, after it and around the development";
    for (int stopAt = 1; stopAt <= asks; ++stopAt) {
      SCOPED_TRACE(stopAt);
      asked = 0;
      const DecodedInputImage stopped = DecodeInputImage(path, nullptr, 0, false, &report, nullptr, nullptr, nullptr,
                                                         code, nullptr, nullptr, [&] { return ++asked >= stopAt; });
      EXPECT_TRUE(stopped.image.empty());
      EXPECT_EQ(report.reason, "canceled");
      EXPECT_FALSE(report.decoded);
      EXPECT_EQ(asked, stopAt);
    }
  }
}

TEST_F(RawInputRoute, MemoryImageDecodesLikeTheFile) {
  testing::SyntheticDngOptions options = SrgbCamera();
  options.samples = Patch(options, cv::Vec3d(0.1, 0.5, 0.25));
  const std::string path = Write(options);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  InputDecodeReport report;
  const DecodedInputImage fromMemory = DecodeInputImage(path, bytes.data(), bytes.size(), false, &report, nullptr,
                                                        nullptr, nullptr, 8, nullptr, nullptr);
  const Decode fromFile = DecodeRaw(path, 8);
  ASSERT_FALSE(fromMemory.image.empty()) << report.reason;
  ASSERT_FALSE(fromFile.image.image.empty());
  EXPECT_EQ(cv::norm(fromMemory.image, fromFile.image.image, cv::NORM_INF), 0.0);
  EXPECT_EQ(report.inputBytes, bytes.size());
}

// The banded road of large tiled linear DNGs, sent a small file through the
// fault seam that stands for the raised memory limit: 200 x 150 pixels in
// 64 x 64 lossless-JPEG tiles, so the last 96-row band holds 54 rows and the
// edge tiles are padded. Full and half size are compared with the tile
// reader over the whole image (itself built on ReadLinearDngTileRegion).
TEST(RawInputBandedRoad, MatchesTheTileReaderAtFullAndHalfSize) {
  constexpr int kBandedWidth = 200;
  constexpr int kBandedHeight = 150;
  testing::TempDir dir;
  const std::string path = dir.File("tiled.dng");
  testing::SyntheticDngOptions options;
  options.layout = testing::SyntheticLayout::kLinearRaw;
  options.width = kBandedWidth;
  options.height = kBandedHeight;
  options.tileWidth = 64;
  options.tileHeight = 64;
  options.blockEncoder = [](const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
    cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
    return testing::EncodeLosslessJpeg(image);
  };
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));

  // The reference: the tile reader over the whole image.
  LibRaw processor(0);
  ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
  std::unique_ptr<LinearDngTileReader> reader;
  ASSERT_TRUE(CreateLinearDngTileReader(reader, processor, OpenLinearDngTiles(path, kBandedWidth, kBandedHeight)));
  cv::Mat expectedFull, unusedHalf;
  std::string reason;
  ASSERT_TRUE(ReadLinearDngTile(*reader, cv::Rect(0, 0, kBandedWidth, kBandedHeight), expectedFull, unusedHalf,
                                false, &reason))
      << reason;
  cv::Mat expectedHalf;
  cv::resize(expectedFull, expectedHalf, cv::Size(kBandedWidth / 2, kBandedHeight / 2), 0, 0, cv::INTER_AREA);

  const platform::ScopedFaultHook largeFile([](std::string_view point) {
    return point == "raw.large_lossless_dng" ? 1 : 0;
  });
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half size" : "full size");
    InputDecodeReport report;
    cv::Mat preview;
    const DecodedInputImage decoded = DecodeInputImage(path, nullptr, 0, half, &report, nullptr, nullptr, &preview,
                                                       kRawColorSpaceCmosRec2020, nullptr, nullptr);
    ASSERT_FALSE(decoded.image.empty()) << report.reason;
    EXPECT_TRUE(report.decoded);
    EXPECT_TRUE(report.directSensorDecode) << "the banded road marks its decodes as direct";
    EXPECT_EQ(report.unpackCount, 0) << "the banded road never unpacks through LibRaw";
    const cv::Mat& expected = half ? expectedHalf : expectedFull;
    ASSERT_EQ(decoded.image.size(), expected.size());
    EXPECT_LT(cv::norm(decoded.image, expected, cv::NORM_INF), 1e-5);
    // A preview of the whole (small) image, and the peak the road reports:
    // the output, 1728 bytes a column of band work and 32 MiB.
    EXPECT_EQ(preview.size(), decoded.image.size());
    EXPECT_EQ(preview.type(), CV_8UC3);
    const std::uint64_t output = static_cast<std::uint64_t>(expected.total()) * 12;
    EXPECT_EQ(report.outputBytes, output);
    EXPECT_EQ(report.peakBytes, output + 200u * 1728u + (32u << 20));
  }
}

}  // namespace
}  // namespace vell
