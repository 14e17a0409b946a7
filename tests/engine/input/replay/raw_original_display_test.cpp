#include "engine/input/replay/raw_original_display.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/input/raw/raw_decode_context.h"

namespace vell {
namespace {

RawOriginalProgram DirectProgram() {
  RawOriginalProgram program;
  program.cameraRawOriginal = true;
  return program;
}

DecodedInputImage Working(cv::Size size, cv::Scalar value) {
  DecodedInputImage prepared;
  prepared.image = cv::Mat(size, CV_32FC3, value);
  prepared.colorState = 1;
  return prepared;
}

TEST(RawOriginalDisplay, RendersInTilesOfAtMost512AndKeepsTheSize) {
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  InputDecodeReport report;
  std::string error;
  const cv::Mat display =
      PrepareRawOriginalInput(Working(cv::Size(1025, 600), cv::Scalar(0.18, 0.18, 0.18)), DirectProgram(), &context,
                              &report, &error);
  ASSERT_FALSE(display.empty()) << error;
  EXPECT_EQ(display.type(), CV_8UC3);
  EXPECT_EQ(display.size(), cv::Size(1025, 600));
  EXPECT_EQ(report.largestTile, 512u * 512u);
  // A uniform input renders uniformly across every tile border (the last
  // column is a tile of width 1, the last tile row 88 high).
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(display.reshape(1), &lo, &hi);
  EXPECT_EQ(lo, hi);
  // Linear 0.18 grey is about 118 in sRGB encoding.
  EXPECT_NEAR(display.at<cv::Vec3b>(599, 1024)[1], 118, 1);
}

TEST(RawOriginalDisplay, SlotFollowsTheCameraColourSpace) {
  // A saturated red: through the linear Rec. 2020 slot (code 8) it lies
  // outside sRGB and clips; through the linear sRGB slot (code 3) it is
  // encoded as it is.
  const DecodedInputImage red = Working(cv::Size(4, 4), cv::Scalar(0.5, 0.05, 0.05));
  const RawDecodeContext rec2020 = BuildPrimaryRawDecodeContext(8);
  const RawDecodeContext srgb = BuildPrimaryRawDecodeContext(3);
  std::string error;
  const cv::Mat a = PrepareRawOriginalInput(red, DirectProgram(), &rec2020, nullptr, &error);
  ASSERT_FALSE(a.empty()) << error;
  const cv::Mat b = PrepareRawOriginalInput(red, DirectProgram(), &srgb, nullptr, &error);
  ASSERT_FALSE(b.empty()) << error;
  // Blue-green-red order: index 2 is red.
  EXPECT_NEAR(b.at<cv::Vec3b>(0, 0)[2], 188, 1);
  EXPECT_NEAR(b.at<cv::Vec3b>(0, 0)[1], 63, 1);
  EXPECT_GT(a.at<cv::Vec3b>(0, 0)[2], b.at<cv::Vec3b>(0, 0)[2]);
}

TEST(RawOriginalDisplay, Refusals) {
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  std::string error;

  EXPECT_TRUE(PrepareRawOriginalInput(DecodedInputImage{}, DirectProgram(), &context, nullptr, &error).empty());
  EXPECT_EQ(error, "prepared_input_empty");

  DecodedInputImage mono;
  mono.image = cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5));
  EXPECT_TRUE(PrepareRawOriginalInput(mono, DirectProgram(), &context, nullptr, &error).empty());
  EXPECT_EQ(error, "raw_original_rgb_samples_required");

  // A default-intent program that is not a camera RAW original.
  DecodedInputImage camera = Working(cv::Size(4, 4), cv::Scalar::all(0.2));
  camera.colorState = 0;
  RawOriginalProgram plain;
  plain.primaryDomainKey = context.primaryDomainKey;
  EXPECT_TRUE(PrepareRawOriginalInput(camera, plain, &context, nullptr, &error).empty());
  EXPECT_EQ(error, "raw_original_context_mismatch");

  // Camera-native RGB (code 10) of a mosaic needs exactly one stage.
  const RawDecodeContext native = BuildPrimaryRawDecodeContext(10);
  RawOriginalProgram twoStages = DirectProgram();
  twoStages.sourceLayout = 3;
  twoStages.primaryDomainKey = native.primaryDomainKey;
  twoStages.stages.resize(2);
  EXPECT_TRUE(PrepareRawOriginalInput(camera, twoStages, &native, nullptr, &error).empty());
  EXPECT_EQ(error, "raw_original_camera_matrix_unavailable");

  // A null error text is allowed.
  EXPECT_TRUE(PrepareRawOriginalInput(mono, DirectProgram(), &context, nullptr, nullptr).empty());
}

TEST(RawOriginalDisplay, CodeTenStageIsAppliedWithItsMatrixForcedOn) {
  const RawDecodeContext native = BuildPrimaryRawDecodeContext(10);
  RawOriginalProgram program = DirectProgram();
  program.sourceLayout = 3;
  program.primaryDomainKey = native.primaryDomainKey;
  RawOriginalStage stage;
  stage.gains = {2.0, 1.0, 1.0};
  stage.applyMatrix = false;  // forced on; the identity keeps the check simple
  program.stages.push_back(stage);
  DecodedInputImage camera = Working(cv::Size(2, 2), cv::Scalar(0.1, 0.2, 0.2));
  camera.colorState = 0;
  const cv::Mat before = camera.image.clone();
  std::string error;
  const cv::Mat display = PrepareRawOriginalInput(camera, program, &native, nullptr, &error);
  ASSERT_FALSE(display.empty()) << error;
  EXPECT_EQ(cv::norm(camera.image, before, cv::NORM_INF), 0.0) << "the caller's pixels stay as they were";
  EXPECT_EQ(display.at<cv::Vec3b>(0, 0)[2], display.at<cv::Vec3b>(0, 0)[1]) << "red doubled to equal green";
}

TEST(RawOriginalIdentity, NamesTheContextsRecipeAndItsDisplayVariants) {
  EXPECT_EQ(BuildRawOriginalIdentity(nullptr), "");
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  EXPECT_EQ(BuildRawOriginalIdentity(&primary), "raw_original_same_parent:v1|" + primary.inputColorRecipeKey);

  RawDecodeContext photoNative = BuildPrimaryRawDecodeContext(10);
  photoNative.sourceIntent = kRawIntentPhotoMetadataWb;
  const std::string identity = BuildRawOriginalIdentity(&photoNative);
  const std::string tail = "|positive_artifact_display_v1|film_converted_bayer_dng_matrix_v2";
  ASSERT_GE(identity.size(), tail.size());
  EXPECT_EQ(identity.substr(identity.size() - tail.size()), tail);
}

}  // namespace
}  // namespace vell
