#include "engine/input/full_sensor_decode.h"

#include "engine/input/bayer_cell_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/raw_decode_records.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/synthetic_dng_writer.h"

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
    folder_ = std::filesystem::temp_directory_path() /
              ("full-sensor-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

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
  RawDecodeProfile tiledProfile, wholeProfile;
  const DecodedRawImage tiled = Decode(path, 0, 8, &tiledProfile);
  DecodedRawImage whole;
  {
    ScopedEnvironmentVariable off("KESTRINE_DISABLE_TILED_FULL_BAYER", "on");
    whole = Decode(path, 0, 8, &wholeProfile);
  }
  ASSERT_FALSE(tiled.image.empty());
  ASSERT_FALSE(whole.image.empty());
  EXPECT_TRUE(tiledProfile.tiledFullBayer);
  EXPECT_FALSE(wholeProfile.tiledFullBayer);
  EXPECT_TRUE(tiledProfile.sensorPath);
  EXPECT_EQ(tiledProfile.inputBytes, 64u * 40u * 2u);
  EXPECT_EQ(cv::norm(tiled.image, whole.image, cv::NORM_INF), 0.0);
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
  const DecodedRawImage first = decode(4);
  ASSERT_FALSE(first.image.empty());
  EXPECT_TRUE(capture.halfCellKeyValid);
  RefreshBayerCellCache(&capture, 4, 1, nullptr);
  ASSERT_TRUE(capture.auxiliaryImage);
  EXPECT_EQ(capture.auxiliaryImage->image.data, capture.cameraImage.data);

  // A marked cached cell shows up in the next decode: it came from the cache.
  capture.auxiliaryImage->image.at<cv::Vec3f>(3, 4) = cv::Vec3f(9, 9, 9);
  const DecodedRawImage second = decode(4);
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
