#include "engine/input/replay/raw_original_replay.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/engine/image_fixtures.h"
#include "engine/input/input_decode_wrappers.h"

namespace vell {
namespace {

// Multiplies every sample by a gain; refuses a negative origin.
class GainCorrector : public FlatFieldCorrector {
 public:
  bool Apply(cv::Mat& image, double originX, double, double, double, std::string* message) const override {
    if (originX < 0) {
      *message = "flat-field sampling transform is invalid";
      return false;
    }
    image *= 2.0;
    return true;
  }
};

cv::Mat Pixels() {
  cv::Mat image(2, 3, CV_32FC3);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) image.at<cv::Vec3f>(r, c) = cv::Vec3f(0.25f, 0.5f, 1.0f) * static_cast<float>(1 + c + r);
  }
  return image;
}

TEST(RawOriginalStage, GainsAndMatrix) {
  cv::Mat image(1, 1, CV_32FC3, cv::Scalar(0.25, 0.5, 1.0));
  RawOriginalStage gains;
  gains.gains = {2.0, 1.0, 0.5};
  ApplyRawOriginalStage(image, gains);
  EXPECT_EQ(image.at<cv::Vec3f>(0, 0), cv::Vec3f(0.5f, 0.5f, 0.5f));

  cv::Mat pixels = Pixels();
  pixels.at<cv::Vec3f>(1, 2) = cv::Vec3f(0.1f, 1e-7f, 3.3333333f);
  const cv::Mat before = pixels.clone();
  RawOriginalStage identity;
  identity.applyMatrix = true;
  ApplyRawOriginalStage(pixels, identity);
  EXPECT_EQ(std::memcmp(before.data, pixels.data, before.total() * before.elemSize()), 0);

  RawOriginalStage mix;
  mix.applyMatrix = true;
  mix.gains = {2.0, 1.0, 1.0};
  mix.matrix = {0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.25, 0.25, 0.5};
  cv::Mat one(1, 1, CV_32FC3, cv::Scalar(1.0, 2.0, 4.0));
  ApplyRawOriginalStage(one, mix);
  EXPECT_EQ(one.at<cv::Vec3f>(0, 0), cv::Vec3f(2.0f, 2.0f, 3.0f));

  cv::Mat empty;
  ApplyRawOriginalStage(empty, mix);
  EXPECT_TRUE(empty.empty());
}

TEST(RawOriginalReplay, RecordsTheCameraPlaneBeforeTheCorrection) {
  GainCorrector corrector;
  struct Case {
    const char* label;
    bool flatField;
    std::uint32_t flags;
    bool iccRawParent;
    std::int32_t intent;
    bool copied;
  };
  const Case cases[] = {
      {"bit 0, no correction: shared", false, 1, false, 0, false},
      {"bit 0, correction: copied", true, 1, false, 0, true},
      {"no bit, default intent: copied", false, 0, false, 0, true},
      {"no bit, RAW photo: shared", false, 0, false, 1, false},
      {"no bit, ICC RAW parent: shared", false, 0, true, 0, false},
      {"no bit, correction: copied", true, 0, true, 2, true},
  };
  for (const Case& c : cases) {
    cv::Mat image = Pixels();
    const cv::Mat original = image.clone();
    RawOriginalCapture capture;
    capture.previewRequested = true;
    capture.program.iccRawParent = c.iccRawParent;
    capture.program.sourceIntent = c.intent;
    capture.program.stages.push_back(RawOriginalStage{});
    InputDecodeReport report;
    report.copiedBytes = 7;
    std::string error;
    EXPECT_TRUE(ApplyFlatFieldWithReplayRecord(image, c.flatField ? &corrector : nullptr, &report, &error, &capture,
                                               c.flags, 1.0, 2.0, 0.5, 0.25))
        << c.label;
    EXPECT_EQ(capture.cameraImage.data == image.data, !c.copied) << c.label;
    EXPECT_EQ(report.copiedBytes, c.copied ? 7u + 6u * 12u : 7u) << c.label;
    EXPECT_EQ(cv::norm(capture.cameraImage, original, cv::NORM_INF) == 0.0, c.copied || !c.flatField) << c.label;
    EXPECT_EQ(capture.program.flatFieldTransform, (std::array<float, 4>{1.0f, 2.0f, 0.5f, 0.25f})) << c.label;
    EXPECT_TRUE(capture.program.reducedFollowsCamera) << c.label;
    EXPECT_TRUE(capture.program.stages.empty()) << c.label;
    EXPECT_EQ(report.flatFieldApplied, c.flatField) << c.label;
  }
}

TEST(RawOriginalReplay, FailedCorrectionAndNoRecording) {
  GainCorrector corrector;
  cv::Mat image = Pixels();
  const cv::Mat original = image.clone();
  RawOriginalCapture capture;
  capture.previewRequested = true;
  InputDecodeReport report;
  std::string error;
  EXPECT_FALSE(ApplyFlatFieldWithReplayRecord(image, &corrector, &report, &error, &capture, 0, -1.0, 0, 1, 1));
  EXPECT_EQ(error, "flat_field_apply_failed:flat-field sampling transform is invalid");
  EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0);
  EXPECT_FALSE(capture.cameraImage.empty());
  EXPECT_FALSE(report.flatFieldApplied);

  // A capture that did not ask for a replay point is left alone.
  RawOriginalCapture quiet;
  EXPECT_TRUE(ApplyFlatFieldWithReplayRecord(image, &corrector, nullptr, nullptr, &quiet, 1, 0, 0, 1, 1));
  EXPECT_TRUE(quiet.cameraImage.empty());
  EXPECT_FALSE(quiet.program.reducedFollowsCamera);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(0, 0)[0], 0.5f);
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

TEST(RawOriginalImageAssembly, EmptyBufferGivesDefaultProgram) {
  InputDecodeReport report;
  RawOriginalImage image = DecodePreparedInputBuffer("x.dng", nullptr, 0, false, &report, true, nullptr, nullptr);
  EXPECT_TRUE(image.original.image.empty());
  EXPECT_TRUE(image.reduced.image.empty());
  EXPECT_TRUE(image.display.empty());
  const std::array<float, 3> unit{1.0f, 1.0f, 1.0f};
  const std::array<float, 4> transform{0.0f, 0.0f, 1.0f, 1.0f};
  EXPECT_EQ(image.program.metadataWhiteBalance, unit);
  EXPECT_EQ(image.program.flatFieldTransform, transform);
  EXPECT_TRUE(image.program.stages.empty());
  EXPECT_FALSE(image.program.reducedFollowsCamera);
}

TEST(RawOriginalImageAssembly, ReplayParentsAreCameraNative) {
  struct Case {
    const char* name;
    std::int32_t intent;
    bool iccRawParent;
    bool cameraPlane;
    std::uint32_t expectedColorState;
  };
  const Case cases[] = {
      {"default_intent_keeps_decoder_state", 0, false, false, 1},
      {"raw_photo_metadata_wb", 1, false, true, 0},
      {"raw_photo_trichrome", 2, false, false, 0},
      {"spectral_native", 3, false, true, 0},
      {"icc_raw_parent", 0, true, true, 0},
  };
  const cv::Mat decodedPixels(2, 2, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  const cv::Mat cameraPixels(2, 2, CV_32FC3, cv::Scalar(0.1, 0.2, 0.3));
  const cv::Mat reducedPixels(1, 1, CV_32FC3, cv::Scalar(0.7, 0.7, 0.7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawOriginalCapture capture;
    capture.program.sourceIntent = c.intent;
    capture.program.iccRawParent = c.iccRawParent;
    if (c.cameraPlane) capture.cameraImage = cameraPixels;
    capture.reducedImage = reducedPixels;
    capture.reducedImageState = MakeImageStateWord(4, 3);
    InputDecodeReport report;
    report.sourceLayout = 3;
    const cv::Mat display(1, 1, CV_8UC3);
    RawOriginalImage image =
        AssembleRawOriginalImage(capture, DecodedInputImage{decodedPixels, 1, 3}, display, report);
    EXPECT_EQ(image.original.colorState, c.expectedColorState);
    EXPECT_EQ(image.original.sourceLayout, 0u);
    EXPECT_EQ(image.original.image.data, c.cameraPlane ? cameraPixels.data : decodedPixels.data);
    EXPECT_EQ(image.reduced.image.data, reducedPixels.data);
    EXPECT_EQ(image.reduced.colorState, 4u);
    EXPECT_EQ(image.reduced.sourceLayout, 3u);
    EXPECT_EQ(image.display.data, display.data);
    EXPECT_EQ(image.program.sourceLayout, 3u);
  }
}

TEST(RawOriginalImageAssembly, PreparedDecodeOfANonRawInput) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::WriteNpy(dir.File("a.npy"), cv::Mat(3, 4, CV_32FC3, cv::Scalar(0.25, 0.5, 0.75))));
  RawOriginalImage image = DecodePreparedInputImage(dir.File("a.npy"), false, nullptr, true, nullptr, nullptr);
  ASSERT_EQ(image.original.image.size(), cv::Size(4, 3));
  EXPECT_EQ(image.display.size(), cv::Size(4, 3));
  EXPECT_EQ(image.program.sourceLayout, 5u);

  // The flat-field context node takes camera RAW captures only.
  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(dir.File("a.npy"));
  InputDecodeReport report;
  EXPECT_TRUE(DecodeFlatFieldContextNode(dir.File("a.npy"), bytes.data(), bytes.size(), false, &report, nullptr)
                  .image.empty());
  EXPECT_TRUE(DecodeFlatFieldContextNode(dir.File("a.dng"), nullptr, 0, false, &report, nullptr).image.empty());
}

}  // namespace
}  // namespace vell
