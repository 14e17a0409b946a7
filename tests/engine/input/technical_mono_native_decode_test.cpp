#include "engine/input/technical_mono_native_decode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/readers/technical_mono_snapshots.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

// A mono DNG whose sample at (row, column) is column * 1000 + row.
SyntheticDngOptions MonoOptions(int width, int height) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kLinearRawMono;
  options.width = width;
  options.height = height;
  options.blackLevels = {0.0};
  options.whiteLevel = 65535;
  options.samples.resize(static_cast<std::size_t>(width) * height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) options.samples[static_cast<std::size_t>(r) * width + c] = static_cast<std::uint16_t>(c * 1000 + r);
  }
  return options;
}

float Code(double value) { return static_cast<float>(value / 65535.0); }

TEST(TechnicalMonoNative, FullAndHalfSizeFromTheCodePlane) {
  testing::TempDir dir;
  const std::string path = dir.File("mono.dng");
  SyntheticDngOptions options = MonoOptions(41, 30);
  options.samples[0] = 65535;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));

  InputDecodeReport report;
  DecodedInputImage full = DecodeTechnicalMonoNative(path, nullptr, 0, false, &report, nullptr, false, nullptr);
  ASSERT_EQ(full.image.type(), CV_32FC1) << report.reason;
  EXPECT_EQ(full.image.size(), cv::Size(41, 30));
  EXPECT_EQ(full.image.at<float>(0, 0), 1.0f);
  EXPECT_NEAR(full.image.at<float>(7, 3), Code(3007), 1e-7);
  EXPECT_EQ(full.colorState, 0u);
  EXPECT_TRUE(report.decoded);
  EXPECT_TRUE(report.rawRoute);
  EXPECT_TRUE(report.directSensorDecode);
  EXPECT_EQ(report.sourceLayout, 4u);
  EXPECT_EQ(report.outputBytes, 41u * 30u * 4u);
  EXPECT_GE(report.rawBufferBytes, 41u * 30u * 2u);
  EXPECT_EQ(report.peakBytes, 2 * report.outputBytes + report.rawBufferBytes);

  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
  DecodedInputImage half =
      DecodeTechnicalMonoNative(path, bytes.data(), bytes.size(), true, &report, nullptr, false, nullptr);
  ASSERT_EQ(half.image.size(), cv::Size(21, 15)) << report.reason;
  // Block (rows 2..3, columns 4..5) and the last column, one sample wide.
  EXPECT_NEAR(half.image.at<float>(1, 2), Code((4002 + 4003 + 5002 + 5003) / 4.0), 1e-6);
  EXPECT_NEAR(half.image.at<float>(1, 20), Code((40002 + 40003) / 2.0), 1e-6);
  EXPECT_EQ(report.inputBytes, bytes.size());
  EXPECT_EQ(report.peakBytes, bytes.size() + 2 * report.outputBytes + report.rawBufferBytes);
}

TEST(TechnicalMonoNative, OrientationUnlessTheIdentityIsRequired) {
  testing::TempDir dir;
  const std::string path = dir.File("turned.dng");
  // LibRaw opens nothing below 22 pixels on either side.
  SyntheticDngOptions options = MonoOptions(26, 24);
  options.orientation = 6;  // rotate 90 degrees clockwise
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options));

  InputDecodeReport report;
  DecodedInputImage turned = DecodeTechnicalMonoNative(path, nullptr, 0, false, &report, nullptr, false, nullptr);
  ASSERT_EQ(turned.image.size(), cv::Size(24, 26)) << report.reason;
  // Clockwise: the bottom-left sensor sample (row 23, column 0) lands top-left.
  EXPECT_NEAR(turned.image.at<float>(0, 0), Code(23), 1e-7);

  DecodedInputImage sensor = DecodeTechnicalMonoNative(path, nullptr, 0, false, &report, nullptr, true, nullptr);
  ASSERT_EQ(sensor.image.size(), cv::Size(26, 24)) << report.reason;
  EXPECT_NEAR(sensor.image.at<float>(23, 0), Code(23), 1e-7);
}

TEST(TechnicalMonoNative, OrientationCodes) {
  cv::Mat plane = (cv::Mat_<float>(2, 3) << 1, 2, 3, 4, 5, 6);
  struct Case {
    int flip;
    std::vector<float> expected;  // row-major
    int rows;
  };
  const Case cases[] = {
      {0, {1, 2, 3, 4, 5, 6}, 2}, {1, {3, 2, 1, 6, 5, 4}, 2}, {2, {4, 5, 6, 1, 2, 3}, 2},
      {3, {6, 5, 4, 3, 2, 1}, 2}, {4, {1, 4, 2, 5, 3, 6}, 3}, {5, {3, 6, 2, 5, 1, 4}, 3},
      {6, {4, 1, 5, 2, 6, 3}, 3}, {7, {6, 3, 5, 2, 4, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flip);
    cv::Mat out;
    ASSERT_TRUE(OrientTechnicalMonoPlane(plane, c.flip, out));
    ASSERT_EQ(out.rows, c.rows);
    const cv::Mat flat = out.clone().reshape(1, 1);
    EXPECT_EQ(std::vector<float>(flat.begin<float>(), flat.end<float>()), c.expected);
  }
  cv::Mat out;
  EXPECT_FALSE(OrientTechnicalMonoPlane(plane, 8, out));
}

TEST(TechnicalMonoNative, FlatFieldMustMatchAndIsAppliedPerSample) {
  testing::TempDir dir;
  const std::string path = dir.File("mono.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(path, MonoOptions(24, 22)));
  const RawOpenResult described = OpenRawFile(path);
  ASSERT_TRUE(described.ok);

  FlatFieldCalibration calibration;
  calibration.cameraMake = described.cameraMake;
  calibration.cameraModel = described.cameraModel;
  calibration.sensorFamily = "mono";
  calibration.rawPipelineFamily = "technical_mono_dng";
  calibration.primaryInputSha256 = BuildTechnicalMonoDngIdentity(path, described);
  ASSERT_FALSE(calibration.primaryInputSha256.empty());
  calibration.visibleWidth = 24;
  calibration.visibleHeight = 22;
  calibration.gridWidth = 2;
  calibration.gridHeight = 2;
  calibration.gains.assign(12, 2.0f);
  calibration.confidence.assign(4, 1.0f);
  std::string message;
  ASSERT_TRUE(ValidateFlatFieldCalibration(calibration, &message)) << message;

  InputDecodeReport report;
  DecodedInputImage corrected =
      DecodeTechnicalMonoNative(path, nullptr, 0, false, &report, nullptr, false, &calibration);
  ASSERT_FALSE(corrected.image.empty()) << report.reason;
  EXPECT_NEAR(corrected.image.at<float>(2, 5), Code(2 * 5002), 1e-6);

  FlatFieldCalibration other = calibration;
  other.visibleWidth = 26;
  EXPECT_TRUE(DecodeTechnicalMonoNative(path, nullptr, 0, false, &report, nullptr, false, &other).image.empty());
}

TEST(TechnicalMonoNative, NonRawInputsFallBackToSingleChannelDecodes) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::WriteJpeg(dir.File("c.jpg"), cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(testing::WritePng(dir.File("g.png"), cv::Mat(4, 4, CV_16UC1, cv::Scalar(65535))));
  InputDecodeReport report;
  EXPECT_TRUE(DecodeTechnicalMonoNative(dir.File("c.jpg"), nullptr, 0, false, &report, nullptr, false, nullptr)
                  .image.empty());
  EXPECT_EQ(report.reason, "technical_mono_channel_layout_unsupported");

  DecodedInputImage grey =
      DecodeTechnicalMonoNative(dir.File("g.png"), nullptr, 0, false, &report, nullptr, false, nullptr);
  ASSERT_EQ(grey.image.type(), CV_32FC1);
  EXPECT_TRUE(
      DecodeTechnicalMonoNative(dir.File("g.png"), nullptr, 0, false, &report, nullptr, true, nullptr).image.empty());

  // A colour DNG is not a technical mono capture.
  ASSERT_TRUE(testing::WriteSyntheticDng(dir.File("bayer.dng"), SyntheticDngOptions{}));
  EXPECT_TRUE(DecodeTechnicalMonoNative(dir.File("bayer.dng"), nullptr, 0, false, &report, nullptr, true, nullptr)
                  .image.empty());
}

TEST(TechnicalMonoNative, ContextTextAndStaleContext) {
  testing::TempDir dir;
  const std::string path = dir.File("mono.dng");
  ASSERT_TRUE(testing::WriteSyntheticDng(path, MonoOptions(8, 6)));
  RawDecodeContext stale(8, BuildRawDecodeContextKey(5));
  stale.inputColorRecipeKey = "recipe";
  InputDecodeReport report;
  EXPECT_TRUE(DecodeTechnicalMonoNative(path, nullptr, 0, false, &report, &stale, false, nullptr).image.empty());
  EXPECT_EQ(report.reason, "raw_decode_context_changed");
  EXPECT_EQ(report.contextText, "recipe|technical_mono_native_code_v1");
  EXPECT_FALSE(report.rawRoute);
}

}  // namespace
}  // namespace vell
