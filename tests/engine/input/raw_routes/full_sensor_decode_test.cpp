#include "engine/input/raw_routes/full_sensor_decode.h"

#include "engine/input/mosaic/bayer_cell_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/camera/camera_working_matrix.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_records.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::ScopedEnvironmentVariable;
using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

constexpr double kBlack = 256.0;
constexpr double kWhite = 16383.0;

// XYZ (D65) of linear sRGB.
const cv::Matx33d kSrgbToXyz(0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750, 0.0193339, 0.1191920,
                             0.9503041);
const cv::Matx33d kSrgbToRec2020(0.6275037651, 0.3292754865, 0.0433027674, 0.0691083367, 0.9195191762, 0.0113595109,
                                 0.0163941127, 0.0880112945, 0.8953804043);
const cv::Matx33d kColorMatrix(0.8, -0.2, -0.1, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6);  // XYZ -> camera

class FullSensorDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
  }

  // Camera response to linear sRGB `rgb` lit by D65, as raw samples; the
  // D65 white of the camera (the as-shot neutral) reaches `level` of the
  // range in its largest channel.
  static cv::Vec3d CameraSamples(const cv::Vec3d& rgb, double level) {
    const cv::Vec3d whiteCamera = kColorMatrix * (kSrgbToXyz * cv::Vec3d(1, 1, 1));
    const double peak = std::max({whiteCamera[0], whiteCamera[1], whiteCamera[2]});
    const cv::Vec3d camera = kColorMatrix * (kSrgbToXyz * rgb);
    return camera * (level * (kWhite - kBlack) / peak) + cv::Vec3d::all(kBlack);
  }

  static std::array<double, 3> AsShotNeutral() {
    const cv::Vec3d w = kColorMatrix * (kSrgbToXyz * cv::Vec3d(1, 1, 1));
    const double peak = std::max({w[0], w[1], w[2]});
    return {w[0] / peak, w[1] / peak, w[2] / peak};
  }

  // A capture of the scene `rgbAt` (linear sRGB per pixel).
  std::string Write(SyntheticLayout layout, int width, int height, const std::function<cv::Vec3d(int, int)>& rgbAt,
                    const std::string& name) {
    SyntheticDngOptions options;
    options.layout = layout;
    options.width = width;
    options.height = height;
    options.blackLevels = {kBlack};
    options.whiteLevel = static_cast<std::uint32_t>(kWhite);
    options.colorMatrix1 = testing::Matrix3x3{0.8, -0.2, -0.1, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6};
    options.asShotNeutral = AsShotNeutral();
    std::vector<std::uint16_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const cv::Vec3d samples = CameraSamples(rgbAt(y, x), 0.5);
        for (int c = 0; c < 3; ++c) rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = cv::saturate_cast<std::uint16_t>(samples[c]);
      }
    }
    options.samples = testing::MosaicFromRgb(options, rgb);
    const std::string path = (folder_ / name).string();
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  static DecodedRawImage Decode(const std::string& path, int halfSize, int code, RawDecodeProfile* profile = nullptr) {
    LibRaw processor(0);
    DecodedRawImage result;
    if (processor.open_file(path.c_str()) != LIBRAW_SUCCESS) return result;
    DecodeFullBayer(result, processor, halfSize, code, profile, nullptr, nullptr, false, nullptr, nullptr);
    return result;
  }

  // Largest deviation of any channel of any pixel from the image's mean grey.
  static double GreyDeviation(const cv::Mat& image, int border) {
    const cv::Mat inner = image(cv::Rect(border, border, image.cols - 2 * border, image.rows - 2 * border));
    const cv::Scalar mean = cv::mean(inner);
    const double grey = (mean[0] + mean[1] + mean[2]) / 3.0;
    double deviation = 0;
    for (int y = 0; y < inner.rows; ++y) {
      for (int x = 0; x < inner.cols; ++x) {
        for (int c = 0; c < 3; ++c) deviation = std::max(deviation, std::fabs(inner.at<cv::Vec3f>(y, x)[c] - grey));
      }
    }
    return deviation / grey;
  }

  // Largest deviation of a pixel's channel mean from the image's mean grey.
  static double MeanChannelDeviation(const cv::Mat& image, int border) {
    const cv::Mat inner = image(cv::Rect(border, border, image.cols - 2 * border, image.rows - 2 * border));
    const cv::Scalar mean = cv::mean(inner);
    const double grey = (mean[0] + mean[1] + mean[2]) / 3.0;
    double deviation = 0;
    for (int y = 0; y < inner.rows; ++y) {
      for (int x = 0; x < inner.cols; ++x) {
        const cv::Vec3f p = inner.at<cv::Vec3f>(y, x);
        deviation = std::max(deviation, std::fabs((p[0] + p[1] + p[2]) / 3.0 - grey));
      }
    }
    return deviation / grey;
  }

  testing::TemporaryFolder scratch_{"vell-full-sensor"};

  std::filesystem::path folder_;
};

TEST_F(FullSensorDecodeTest, FlatGreyStaysFlatAndNeutralInEveryLayout) {
  ScopedEnvironmentVariable method("KESTRINE_BAYER_DEMOSAIC", nullptr);
  ScopedEnvironmentVariable xtrans("KESTRINE_XTRANS_DEMOSAIC", nullptr);
  const auto grey = [](int, int) { return cv::Vec3d(0.4, 0.4, 0.4); };
  const SyntheticLayout layouts[] = {SyntheticLayout::kBayerRggb, SyntheticLayout::kBayerBggr,
                                     SyntheticLayout::kBayerGrbg, SyntheticLayout::kBayerGbrg, SyntheticLayout::kXTrans,
                                     SyntheticLayout::kLinearRaw};
  int index = 0;
  for (const SyntheticLayout layout : layouts) {
    const std::string path = Write(layout, 48, 36, grey, "grey" + std::to_string(index++) + ".dng");
    for (int halfSize : {0, 1}) {
      for (int code : {4, 8}) {
        const bool linear = layout == SyntheticLayout::kLinearRaw;
        if (linear && code == 4) continue;  // linear images convert only into working primaries
        RawDecodeProfile profile;
        const DecodedRawImage decoded = Decode(path, halfSize, code, &profile);
        ASSERT_FALSE(decoded.image.empty()) << index << " half " << halfSize << " code " << code << " " << profile.reason;
        EXPECT_EQ(decoded.image.type(), CV_32FC3);
        EXPECT_EQ(decoded.image.size(), halfSize ? cv::Size(24, 18) : cv::Size(48, 36));
        EXPECT_EQ(decoded.workingPrimaries, code == 8 ? 1 : 0);
        EXPECT_LT(GreyDeviation(decoded.image, halfSize ? 1 : 2), 2e-3) << index << " half " << halfSize << " code " << code;
      }
    }
  }
}

TEST_F(FullSensorDecodeTest, KnownColourPatchComesOutInWorkingPrimaries) {
  const cv::Vec3d patch(0.6, 0.3, 0.15);
  const cv::Vec3d white(0.5, 0.5, 0.5);
  auto scene = [&](int, int x) { return x < 24 ? patch : white; };
  const SyntheticLayout layouts[] = {SyntheticLayout::kBayerGbrg, SyntheticLayout::kXTrans, SyntheticLayout::kLinearRaw};
  int index = 0;
  for (const SyntheticLayout layout : layouts) {
    const std::string path = Write(layout, 48, 36, scene, "patch" + std::to_string(index++) + ".dng");
    const DecodedRawImage decoded = Decode(path, 0, 8);
    ASSERT_FALSE(decoded.image.empty());
    EXPECT_EQ(decoded.workingPrimaries, 1);
    const cv::Vec3f measured = decoded.image.at<cv::Vec3f>(18, 10);
    const cv::Vec3f measuredWhite = decoded.image.at<cv::Vec3f>(18, 38);
    const cv::Vec3d expected = kSrgbToRec2020 * patch;
    const cv::Vec3d expectedWhite = kSrgbToRec2020 * white;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(measured[c] / measuredWhite[1], expected[c] / expectedWhite[1], 0.01) << index << " channel " << c;
    }
  }
}

TEST_F(FullSensorDecodeTest, TiledAndWholeDemosaicAgree) {
  cv::RNG rng(5);
  const std::string path =
      Write(SyntheticLayout::kBayerRggb, 64, 40,
            [&](int, int) { return cv::Vec3d(rng.uniform(0.0, 0.9), rng.uniform(0.0, 0.9), rng.uniform(0.0, 0.9)); },
            "noise.dng");
  // Code 3 keeps camera RGB; code 8 converts each tile straight into the
  // working space, the whole-image route after the demosaic (single
  // precision both, in another order).
  for (const auto& [code, tolerance] : {std::pair{3, 0.0}, std::pair{8, 1e-6}}) {
    RawDecodeProfile tiledProfile, wholeProfile;
    const DecodedRawImage tiled = Decode(path, 0, code, &tiledProfile);
    DecodedRawImage whole;
    {
      ScopedEnvironmentVariable off("KESTRINE_DISABLE_TILED_FULL_BAYER", "on");
      whole = Decode(path, 0, code, &wholeProfile);
    }
    ASSERT_FALSE(tiled.image.empty());
    ASSERT_FALSE(whole.image.empty());
    EXPECT_TRUE(tiledProfile.tiledFullBayer);
    EXPECT_FALSE(wholeProfile.tiledFullBayer);
    EXPECT_TRUE(tiledProfile.sensorPath);
    EXPECT_EQ(tiledProfile.inputBytes, 64u * 40u * 2u);
    EXPECT_LE(cv::norm(tiled.image, whole.image, cv::NORM_INF), tolerance) << code;
  }
}

TEST_F(FullSensorDecodeTest, CodesOutsideTheLibRawRangeDeclineXTransAndLinearImages) {
  const auto grey = [](int, int) { return cv::Vec3d(0.4, 0.4, 0.4); };
  const std::string xtrans = Write(SyntheticLayout::kXTrans, 36, 24, grey, "x.dng");
  const std::string linear = Write(SyntheticLayout::kLinearRaw, 36, 24, grey, "l.dng");
  const std::string bayer = Write(SyntheticLayout::kBayerRggb, 36, 24, grey, "b.dng");
  for (int code : {0, 1, 2}) {
    EXPECT_TRUE(Decode(xtrans, 0, code).image.empty()) << code;
    EXPECT_TRUE(Decode(linear, 0, code).image.empty()) << code;
  }
  EXPECT_TRUE(Decode(linear, 0, 3).image.empty());
  // Sensor-clean scaling on a Bayer frame: no white balance, camera RGB.
  const DecodedRawImage clean = Decode(bayer, 0, 2);
  ASSERT_FALSE(clean.image.empty());
  EXPECT_EQ(clean.workingPrimaries, 0);
  const cv::Vec3f p = clean.image.at<cv::Vec3f>(12, 18);
  const cv::Vec3d samples = CameraSamples(cv::Vec3d(0.4, 0.4, 0.4), 0.5);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], (samples[c] - kBlack) / (kWhite - kBlack), 2e-3) << c;
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST_F(FullSensorDecodeTest, HalfSizeCellsAreReusedFromTheCapture) {
  const std::string path = Write(SyntheticLayout::kBayerBggr, 40, 30, [](int, int) { return cv::Vec3d(0.3, 0.3, 0.3); },
                                 "cells.dng");
  RawOriginalCapture capture;
  capture.sensorKind = "bayer";
  auto decode = [&](int code) {
    LibRaw processor(0);
    DecodedRawImage result;
    EXPECT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
    DecodeFullBayer(result, processor, 1, code, nullptr, nullptr, nullptr, false, &capture, nullptr);
    return result;
  };
  // Code 3 runs no matrix step, so cached cells come out as they are.
  const DecodedRawImage first = decode(3);
  ASSERT_FALSE(first.image.empty());
  EXPECT_TRUE(capture.halfCellKeyValid);
  RefreshBayerCellCache(&capture, 3, 1, nullptr);
  ASSERT_TRUE(capture.auxiliaryImage);
  EXPECT_EQ(capture.auxiliaryImage->image.data, capture.cameraImage.data);

  // A marked cached cell shows up in the next decode: it came from the cache.
  capture.auxiliaryImage->image.at<cv::Vec3f>(3, 4) = cv::Vec3f(9, 9, 9);
  const DecodedRawImage second = decode(3);
  EXPECT_EQ(second.image.at<cv::Vec3f>(3, 4), cv::Vec3f(9, 9, 9));
  EXPECT_EQ(second.image.at<cv::Vec3f>(5, 5), first.image.at<cv::Vec3f>(5, 5));

  // Code 1 drops the cached cells.
  RefreshBayerCellCache(&capture, 1, 1, nullptr);
  EXPECT_FALSE(capture.auxiliaryImage);
  EXPECT_FALSE(capture.pending);
}

TEST(BayerCellCache, IdenticalImagesAreSharedOnce) {
  RawOriginalCapture capture;
  capture.cameraImage = cv::Mat(4, 5, CV_32FC3, cv::Scalar(0.1, 0.2, 0.3));
  capture.auxiliaryImage = std::make_shared<DecodedRawImage>();
  capture.auxiliaryImage->image = capture.cameraImage.clone();
  capture.auxiliaryImage->image.at<cv::Vec3f>(3, 4)[2] = 0.31f;
  ShareIdenticalCellCache(&capture);
  EXPECT_NE(capture.auxiliaryImage->image.data, capture.cameraImage.data);
  capture.auxiliaryImage->image.at<cv::Vec3f>(3, 4)[2] = 0.3f;
  ShareIdenticalCellCache(&capture);
  EXPECT_EQ(capture.auxiliaryImage->image.data, capture.cameraImage.data);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// Vignetting of the flat-field scenes: 1 in the centre, 0.6 in the corners.
double Vignette(double x, double y, double width, double height) {
  const double dx = (x - (width - 1) / 2) / ((width - 1) / 2);
  const double dy = (y - (height - 1) / 2) / ((height - 1) / 2);
  return 1.0 - 0.2 * (dx * dx + dy * dy);
}

// The calibration that undoes Vignette() over a visible area.
FlatFieldCalibration VignetteCalibration(int width, int height) {
  FlatFieldCalibration c;
  c.cameraMake = "Maker";
  c.cameraModel = "Model";
  c.sensorFamily = "bayer";
  c.rawPipelineFamily = "standard_bayer";
  c.primaryInputSha256 = std::string(64, '0');
  c.visibleWidth = static_cast<std::uint32_t>(width);
  c.visibleHeight = static_cast<std::uint32_t>(height);
  c.gridWidth = 17;
  c.gridHeight = 13;
  for (std::uint32_t j = 0; j < c.gridHeight; ++j) {
    for (std::uint32_t i = 0; i < c.gridWidth; ++i) {
      const double x = i * (width - 1.0) / (c.gridWidth - 1), y = j * (height - 1.0) / (c.gridHeight - 1);
      const float g = static_cast<float>(1.0 / Vignette(x, y, width, height));
      c.gains.insert(c.gains.end(), {g, g, g});
      c.confidence.push_back(1.0f);
    }
  }
  return c;
}

TEST_F(FullSensorDecodeTest, FlatFieldMakesAVignettedFlatSceneFlat) {
  const int width = 64, height = 48;
  const auto scene = [&](int y, int x) { return cv::Vec3d::all(0.8 * Vignette(x, y, width, height)); };
  const std::string path = Write(SyntheticLayout::kBayerGrbg, width, height, scene, "vignette.dng");
  const FlatFieldCalibration calibration = VignetteCalibration(width, height);
  struct Case {
    int halfSize;
    int code;
    int border;
  };
  for (const Case& k : {Case{0, 8, 2}, Case{0, 3, 2}, Case{1, 8, 1}, Case{1, 4, 1}}) {
    LibRaw processor(0);
    ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
    RawDecodeProfile profile;
    RawOriginalCapture capture;
    DecodedRawImage result;
    DecodeFullBayer(result, processor, k.halfSize, k.code, &profile, nullptr, &calibration, false, &capture, nullptr);
    ASSERT_FALSE(result.image.empty()) << profile.reason;
    // Half-size cells see each colour at its own site of the 2x2 cell, so
    // on the vignette's slope their channels part slightly; their mean
    // is flat.
    EXPECT_LT(GreyDeviation(result.image, k.border), k.halfSize ? 0.04 : 0.01) << "half " << k.halfSize;
    EXPECT_LT(MeanChannelDeviation(result.image, k.border), 0.005) << "half " << k.halfSize << " code " << k.code;
    // The capture keeps the uncorrected camera plane and its sampling geometry.
    ASSERT_FALSE(capture.cameraImage.empty());
    EXPECT_GT(MeanChannelDeviation(capture.cameraImage, k.border), 0.1);
    const float offset = k.halfSize ? 0.5f : 0.0f, scale = k.halfSize ? 2.0f : 1.0f;
    EXPECT_EQ(capture.program.flatFieldTransform, (std::array<float, 4>{offset, offset, scale, scale}));
    EXPECT_TRUE(capture.pending);
    EXPECT_GT(profile.flatFieldMs, 0.0);
    EXPECT_FALSE(profile.flatFieldDeferred);
  }
  // Without the flat field the vignetting stays.
  EXPECT_GT(GreyDeviation(Decode(path, 0, 8).image, 2), 0.1);
}

TEST_F(FullSensorDecodeTest, FlatFieldFailuresLeaveTheResultEmpty) {
  const std::string path = Write(SyntheticLayout::kBayerRggb, 48, 36, [](int, int) { return cv::Vec3d::all(0.4); },
                                 "ff.dng");
  const FlatFieldCalibration small = VignetteCalibration(40, 36);
  const FlatFieldCalibration fits = VignetteCalibration(48, 36);
  FlatFieldCalibration invalid = fits;
  invalid.gains[0] = 100.0f;
  struct Case {
    const char* name;
    const FlatFieldCalibration* calibration;
    int halfSize;
    const char* reducedCells;
    const char* reason;
  };
  const Case cases[] = {
      {"smaller than the frame", &small, 0, nullptr, "flat_field_apply_failed:flat-field tile is outside visible geometry"},
      {"invalid gains", &invalid, 1, nullptr, "flat_field_apply_failed:flat-field gain is outside the audited range"},
      {"reduced half cells", &fits, 1, "1", ""},
  };
  for (const Case& k : cases) {
    ScopedEnvironmentVariable reduced("KESTRINE_REDUCED_HALF_BAYER_CELLS", k.reducedCells);
    LibRaw processor(0);
    ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
    RawDecodeProfile profile;
    DecodedRawImage result;
    DecodeFullBayer(result, processor, k.halfSize, 8, &profile, nullptr, k.calibration, false, nullptr, nullptr);
    EXPECT_TRUE(result.image.empty()) << k.name;
    EXPECT_EQ(result.workingPrimaries, 0) << k.name;
    EXPECT_EQ(profile.reason, k.reason) << k.name;
  }
}

// A recording capture at half size without a flat field defers the flat
// field and the matrix step: the stage is recorded, the pixels stay camera
// RGB and no working-transform time is counted.
TEST_F(FullSensorDecodeTest, RecordingCaptureDefersTheHalfSizeCellRoute) {
  const std::string path = Write(SyntheticLayout::kBayerRggb, 40, 30, [](int, int) { return cv::Vec3d::all(0.3); },
                                 "defer.dng");
  LibRaw processor(0);
  ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
  RawOriginalCapture capture;
  capture.recording = true;
  RawDecodeProfile profile;
  DecodedRawImage result;
  DecodeFullBayer(result, processor, 1, 8, &profile, nullptr, nullptr, false, &capture, nullptr);
  ASSERT_FALSE(result.image.empty());
  EXPECT_TRUE(profile.flatFieldDeferred);
  EXPECT_EQ(profile.workingTransformMs, 0.0);
  EXPECT_TRUE(capture.applyProgramStages);
  ASSERT_EQ(capture.program.stages.size(), 1u);
  EXPECT_TRUE(capture.program.stages[0].applyMatrix);
  EXPECT_EQ(capture.cameraImage.data, result.image.data);  // shared, still camera RGB

  // Replaying the recorded stage gives what an undeferred decode gives.
  cv::Mat replayed = capture.cameraImage.clone();
  ApplyCameraWorkingStage(replayed, capture.program.stages[0]);
  const DecodedRawImage direct = Decode(path, 1, 8);
  ASSERT_FALSE(direct.image.empty());
  EXPECT_LT(cv::norm(replayed, direct.image, cv::NORM_INF), 1e-5);
}

// Camera constants from the user's file, for the synthetic camera. Sensor-
// clean code 2 shows the levels: (sample - black) / (white - black).
TEST_F(FullSensorDecodeTest, CameraConstantsShapeWindowAndLevels) {
  constexpr double kLevel = 0.4;
  const auto grey = [](int, int) { return cv::Vec3d::all(kLevel); };
  const std::string plain = Write(SyntheticLayout::kBayerRggb, 48, 36, grey, "plain.dng");
  // A frame whose first eight columns are masked at 300 while the file says 256.
  SyntheticDngOptions options;
  options.width = 56;
  options.height = 36;
  options.activeArea = std::array<std::uint32_t, 4>{0, 8, 36, 56};
  options.asShotNeutral = AsShotNeutral();
  std::vector<std::uint16_t> rgb(56 * 36 * 3);
  const cv::Vec3d samples = CameraSamples(cv::Vec3d::all(kLevel), 0.5);
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 56; ++x) {
      for (int c = 0; c < 3; ++c) {
        rgb[(y * 56 + x) * 3 + c] = x < 8 ? 300 : cv::saturate_cast<std::uint16_t>(samples[c] + 44.0);
      }
    }
  }
  options.samples = testing::MosaicFromRgb(options, rgb);
  const std::string masked = (folder_ / "masked.dng").string();
  std::string error;
  ASSERT_TRUE(testing::WriteSyntheticDng(masked, options, &error)) << error;

  struct Case {
    const char* name;
    const std::string* path;
    const char* entry;  // the synthetic camera's entry; null: no file
    cv::Size size;
    double black, white;
    bool tiled;
  };
  const Case cases[] = {
      {"no file", &plain, nullptr, {48, 36}, kBlack, kWhite, true},
      {"crop from the far edge", &plain, R"("raw_crop": [0, 0, -8, 0])", {40, 36}, kBlack, kWhite, false},
      {"crop too small is ignored", &plain, R"("raw_crop": [47, 0, 0, 0])", {48, 36}, kBlack, kWhite, false},
      {"white level", &plain, R"("ranges": {"white": 12000})", {48, 36}, kBlack, 12000, false},
      {"extra black", &plain, R"("ranges": {"black": 44})", {48, 36}, kBlack + 44, kWhite, false},
      {"masked-area black", &masked, R"("masked_areas": [0, 0, 36, 8])", {48, 36}, 300, kWhite, false},
  };
  for (const Case& k : cases) {
    const std::filesystem::path file = folder_ / "camconst.json";
    std::string text;
    if (k.entry != nullptr) {
      text = std::string(R"({"camera_constants": [ // synthetic
        {"make_model": "Vellum Synthetic One", )") + k.entry + "}]}";
      std::FILE* out = std::fopen(file.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    ScopedEnvironmentVariable camconst("KESTRINE_CAMCONST_JSON", k.entry != nullptr ? file.c_str() : nullptr);
    RawDecodeProfile profile;
    const DecodedRawImage decoded = Decode(*k.path, 0, 2, &profile);
    ASSERT_FALSE(decoded.image.empty()) << k.name << " " << profile.reason;
    EXPECT_EQ(decoded.image.size(), k.size) << k.name;
    EXPECT_EQ(profile.tiledFullBayer, k.tiled) << k.name;
    const double offset = k.path == &masked ? 44.0 : 0.0;
    const cv::Vec3f p = decoded.image.at<cv::Vec3f>(18, 20);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(p[c], (samples[c] + offset - k.black) / (k.white - k.black), 2e-3) << k.name << " channel " << c;
    }
  }
}

// Content white balance replaces a wrong as-shot neutral: a grey scene comes
// out neutral in the sensor's own channels.
TEST_F(FullSensorDecodeTest, ContentWhiteBalanceNeutralisesAGreyScene) {
  SyntheticDngOptions options;
  options.width = 48;
  options.height = 36;
  options.asShotNeutral = std::array<double, 3>{0.9, 1.0, 0.4};  // far from the scene's neutral
  std::vector<std::uint16_t> rgb(48 * 36 * 3);
  const cv::Vec3d samples = CameraSamples(cv::Vec3d::all(0.4), 0.5);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = cv::saturate_cast<std::uint16_t>(samples[static_cast<int>(i % 3)]);
  options.samples = testing::MosaicFromRgb(options, rgb);
  const std::string path = (folder_ / "wb.dng").string();
  std::string error;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
  const auto spread = [](const cv::Mat& image) {
    const cv::Vec3f p = image.at<cv::Vec3f>(18, 24);
    return std::max({p[0], p[1], p[2]}) / std::min({p[0], p[1], p[2]});
  };
  EXPECT_GT(spread(Decode(path, 0, 3).image), 1.2);
  ScopedEnvironmentVariable autoWb("KESTRINE_RAW_CONTENT_AUTO_WB", "yes");
  RawDecodeProfile profile;
  const DecodedRawImage balanced = Decode(path, 0, 3, &profile);
  ASSERT_FALSE(balanced.image.empty());
  EXPECT_LT(spread(balanced.image), 1.01);
  EXPECT_FALSE(profile.tiledFullBayer);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// A frame clipped everywhere goes through LibRaw's camera RGB process. At
// half size with a capture and no flat field the flat field is deferred;
// with a flat field it is applied.
TEST_F(FullSensorDecodeTest, UniformlyClippedFramesTakeTheLibRawRoute) {
  const std::string path = Write(SyntheticLayout::kBayerRggb, 48, 36, [](int, int) { return cv::Vec3d::all(10.0); },
                                 "clipped.dng");
  const FlatFieldCalibration flat = VignetteCalibration(48, 36);
  struct Case {
    int halfSize;
    bool capture;
    const FlatFieldCalibration* flatField;
    bool deferred;
  };
  for (const Case& k : {Case{0, false, nullptr, false}, Case{1, true, nullptr, true}, Case{1, true, &flat, false},
                        Case{0, true, nullptr, false}}) {
    LibRaw processor(0);
    ASSERT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
    RawOriginalCapture capture;
    RawDecodeProfile profile;
    DecodedRawImage result;
    DecodeFullBayer(result, processor, k.halfSize, 8, &profile, nullptr, k.flatField, false,
                    k.capture ? &capture : nullptr, nullptr);
    ASSERT_FALSE(result.image.empty()) << profile.reason;
    EXPECT_EQ(result.workingPrimaries, 1);
    EXPECT_FALSE(profile.fullBayer);
    EXPECT_EQ(profile.flatFieldDeferred, k.deferred) << k.halfSize << k.capture;
    EXPECT_EQ(result.image.size(), k.halfSize ? cv::Size(24, 18) : cv::Size(48, 36));
    if (k.capture) {
      EXPECT_FALSE(capture.cameraImage.empty());
      EXPECT_EQ(capture.applyProgramStages, k.deferred);
    }
  }
}

}  // namespace
}  // namespace vell
