#include "engine/input/replay/prepared_input_replay.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <functional>

#include <opencv2/core.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/color/icc/icc_profile_validation.h"
#include "engine/input/raw/input_icc_binding.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/color/icc/input_icc_transform_context.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/input_icc_fixtures.h"

namespace vell {
namespace {

cv::Mat Plane() {
  cv::Mat image(3, 4, CV_32FC3);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) image.at<cv::Vec3f>(y, x) = cv::Vec3f(0.1f * (x + 1), 0.05f * (y + 1), 0.2f);
  }
  return image;
}

RawOpenResult Capture() {
  RawOpenResult identity;
  identity.ok = true;
  identity.cameraMake = "Maker";
  identity.cameraModel = "M1";
  identity.cfaKind = "bayer";
  identity.mosaicFamily = "standard_bayer";
  identity.width = 8;
  identity.height = 6;
  identity.leftMargin = 0;
  identity.topMargin = 0;
  return identity;
}

// A calibration of gain 2 everywhere that fits Capture() under `context`.
std::shared_ptr<const FlatFieldCalibration> Flat(const RawDecodeContext& context) {
  auto c = std::make_shared<FlatFieldCalibration>();
  c->cameraMake = "Maker";
  c->cameraModel = "M1";
  c->sensorFamily = "bayer";
  c->rawPipelineFamily = "standard_bayer";
  c->primaryInputSha256 = context.IdentityDigest();
  c->visibleWidth = 8;
  c->visibleHeight = 6;
  c->gridWidth = 2;
  c->gridHeight = 2;
  c->gains.assign(12, 2.0f);
  c->confidence.assign(4, 1.0f);
  return c;
}

RawOriginalStage Stage() {
  RawOriginalStage stage;
  stage.gains = {2.0, 1.0, 0.5};
  stage.matrix = {0, 1, 0, 1, 0, 0, 0, 0, 1};  // swaps red and green
  stage.applyMatrix = true;
  return stage;
}

// A default-intent mosaic parent with one recorded stage.
RawOriginalProgram MosaicProgram(const RawDecodeContext& context) {
  RawOriginalProgram program;
  program.sourceLayout = 3;
  program.primaryDomainKey = context.primaryDomainKey;
  program.inputColorRecipeKey = context.inputColorRecipeKey;
  program.primaryIdentity = Capture();
  program.reducedFollowsCamera = true;
  program.stages = {Stage()};
  return program;
}

class PreparedInputReplayTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }

  // A default-intent context whose recipe binds `profile` as the RAW role.
  std::shared_ptr<RawDecodeContext> RawBoundContext(std::int32_t whiteBalance = kInputWhiteBalanceUnity,
                                                    const std::string& make = "Maker") {
    auto profile = testing::ValidatedLinearSrgbProfile();
    InputColorRecipe recipe;
    recipe.raw.emplace();
    recipe.raw->sha256 = profile->sha256;
    recipe.raw->cameraMake = make;
    recipe.raw->cameraModel = "M1";
    recipe.raw->whiteBalance = whiteBalance;
    if (whiteBalance == kInputWhiteBalanceFixed) recipe.raw->fixedWb = {1.5f, 1.0f, 0.75f};
    std::string reason;
    auto binding = VerifyInputIccProfileIdentity(recipe, profile, nullptr, &reason);
    EXPECT_NE(binding, nullptr) << reason;
    auto bound = BindInputColorRecipe(BuildPrimaryRawDecodeContext(8), binding, &reason);
    EXPECT_NE(bound, nullptr) << reason;
    return bound;
  }

  testing::ScopedEnvironment env_;
};

TEST_F(PreparedInputReplayTest, DefaultIntentStageReplayByCameraCode) {
  struct Case {
    std::int32_t code;
    cv::Vec3f expected;  // of the pixel (0.1, 0.05, 0.2)
    std::uint32_t stateBefore, colorState;
  };
  const Case cases[] = {
      {10, {0.2f, 0.05f, 0.1f}, 0, 0},  // gains only
      {8, {0.05f, 0.2f, 0.1f}, 0, 1},   // gains and matrix
      {9, {0.05f, 0.2f, 0.1f}, 7, 7},   // as recorded, state untouched
  };
  for (const Case& c : cases) {
    const RawDecodeContext context = BuildPrimaryRawDecodeContext(c.code);
    DecodedInputImage prepared{Plane(), c.stateBefore, 0};
    std::string error = "stale";
    const DecodedInputImage out =
        CheckPreparedInputReplay(&prepared, MosaicProgram(context), nullptr, nullptr, &error, &context);
    ASSERT_FALSE(out.image.empty()) << c.code << " " << error;
    EXPECT_TRUE(error.empty());
    const cv::Vec3f px = out.image.at<cv::Vec3f>(0, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.expected[i], 1e-7f) << c.code;
    EXPECT_EQ(out.colorState, c.colorState) << c.code;
    EXPECT_EQ(out.sourceLayout, 3u);
  }
}

TEST_F(PreparedInputReplayTest, InPlaceStepsNeverReachPixelsSomeoneElseHolds) {
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  const auto flat = Flat(context);
  const RawOriginalProgram program = MosaicProgram(context);
  using Replay = std::function<DecodedInputImage(DecodedInputImage*, std::string*)>;
  const std::pair<const char*, Replay> replays[] = {
      {"replay", [&](DecodedInputImage* p, std::string* e) {
         return CheckPreparedInputReplay(p, program, &flat, nullptr, e, &context);
       }},
      {"meter", [&](DecodedInputImage* p, std::string* e) {
         return MeterNativeFlatField(p, program, &flat, nullptr, e, &context);
       }},
  };
  for (const auto& [name, replay] : replays) {
    // A cache keeps the plane: the replay works on a copy of it.
    const cv::Mat cached = Plane();
    const cv::Mat before = cached.clone();
    DecodedInputImage shared{cached, 0, 3};
    std::string error;
    const DecodedInputImage out = replay(&shared, &error);
    ASSERT_FALSE(out.image.empty()) << name << " " << error;
    EXPECT_EQ(cv::norm(cached, before, cv::NORM_INF), 0.0) << name;
    EXPECT_NE(out.image.data, cached.data) << name;
    // Flat field 2, then the stage: red 0.1 · 2 · 2 on either road.
    EXPECT_NEAR(out.image.at<cv::Vec3f>(0, 0)[name == std::string("meter") ? 0 : 1], 0.4f, 1e-6f) << name;

    // The sole holder of its pixels is corrected where it lies.
    DecodedInputImage owned{Plane(), 0, 3};
    const uchar* data = owned.image.data;
    const DecodedInputImage inPlace = replay(&owned, &error);
    ASSERT_FALSE(inPlace.image.empty()) << name << " " << error;
    EXPECT_EQ(inPlace.image.data, data) << name;
  }
}

TEST_F(PreparedInputReplayTest, RefusalsWithAndWithoutAnErrorText) {
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  const auto photo = DeriveRawDecodeContext(primary, kRawIntentPhotoMetadataWb);
  const auto spectral = DeriveRawDecodeContext(primary, kRawIntentSpectralNative);
  ASSERT_NE(photo, nullptr);
  ASSERT_NE(spectral, nullptr);
  const auto flat = Flat(primary);

  RawOriginalProgram spectralProgram;
  spectralProgram.sourceIntent = kRawIntentSpectralNative;
  spectralProgram.primaryDomainKey = spectral->primaryDomainKey;
  RawOriginalProgram photoProgram = MosaicProgram(*photo);
  photoProgram.sourceIntent = kRawIntentPhotoMetadataWb;
  photoProgram.metadataWhiteBalanceAvailable = true;
  RawOriginalProgram twoStages = photoProgram;
  twoStages.stages.push_back(Stage());
  RawOriginalProgram noAsShot = twoStages;
  noAsShot.metadataWhiteBalanceAvailable = false;
  RawOriginalProgram noReplayPoint = MosaicProgram(primary);
  noReplayPoint.reducedFollowsCamera = false;

  struct Case {
    const char* code;
    const RawOriginalProgram* program;
    const RawDecodeContext* context;
    std::uint32_t colorState;
    bool empty = false;
    bool withFlat = false;
  };
  const Case cases[] = {
      {"prepared_input_empty", &photoProgram, photo.get(), 0, true},
      {"spectral_native_parent_mismatch", &spectralProgram, spectral.get(), 1},
      {"raw_photo_replay_context_required", &photoProgram, &primary, 0},
      {"raw_photo_replay_parent_mismatch", &photoProgram, photo.get(), 4},
      {"raw_photo_camera_matrix_unavailable", &twoStages, photo.get(), 0},
      {"raw_photo_replay_metadata_unavailable", &noAsShot, photo.get(), 0},
      {"flat_field_incompatible:unsupported_prepared_layout", &noReplayPoint, &primary, 0, false, true},
  };
  for (const Case& c : cases) {
    for (bool withError : {true, false}) {
      DecodedInputImage prepared{c.empty ? cv::Mat() : Plane(), c.colorState, 0};
      std::string error;
      const DecodedInputImage out = CheckPreparedInputReplay(&prepared, *c.program, c.withFlat ? &flat : nullptr,
                                                             nullptr, withError ? &error : nullptr, c.context);
      EXPECT_TRUE(out.image.empty()) << c.code;
      EXPECT_EQ(out.colorState, 0u);
      EXPECT_EQ(out.sourceLayout, 0u);
      if (withError) {
        EXPECT_EQ(error, c.code);
      }
    }
  }

  // The RAW-photo parent replays with its single stage on a copy.
  DecodedInputImage prepared{Plane(), 0, 0};
  const cv::Mat original = prepared.image;
  InputDecodeReport report;
  const DecodedInputImage out = CheckPreparedInputReplay(&prepared, photoProgram, nullptr, &report, nullptr,
                                                         photo.get());
  ASSERT_FALSE(out.image.empty());
  EXPECT_EQ(out.colorState, 1u);
  EXPECT_EQ(report.contextText, photo->inputColorRecipeKey);
  EXPECT_NEAR(out.image.at<cv::Vec3f>(0, 0)[1], 0.2f, 1e-7f);
  EXPECT_EQ(cv::norm(original, Plane(), cv::NORM_INF), 0.0);
}

TEST_F(PreparedInputReplayTest, InputIccRequestOfRawAndRgbParents) {
  const auto metadata = RawBoundContext(kInputWhiteBalanceMetadata);
  RawOriginalProgram program;
  program.iccRawParent = true;
  program.primaryDomainKey = metadata->primaryDomainKey;
  program.primaryIdentity = Capture();
  program.metadataWhiteBalance = {2.0f, 1.0f, 1.5f};
  program.metadataWhiteBalanceAvailable = true;
  const DecodedInputImage parent{Plane(), 0, 3};
  InputIccReplayRequest request;
  std::string error;
  ASSERT_TRUE(CheckInputIccReplay(parent, program, metadata.get(), &request, &error)) << error;
  EXPECT_EQ(request.role, 0u);
  EXPECT_EQ(request.gains, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));

  const auto fixed = RawBoundContext(kInputWhiteBalanceFixed, "");
  RawOriginalProgram otherMake = program;
  otherMake.primaryIdentity.cameraMake = "Another";
  otherMake.primaryDomainKey = fixed->primaryDomainKey;
  ASSERT_TRUE(CheckInputIccReplay(parent, otherMake, fixed.get(), &request, &error)) << error;
  EXPECT_EQ(request.gains, (std::array<float, 3>{1.5f, 1.0f, 0.75f}));

  RawOriginalProgram otherModel = otherMake;
  otherModel.primaryIdentity.cameraModel = "M2";
  RawOriginalProgram noAsShot = program;
  noAsShot.metadataWhiteBalanceAvailable = false;
  RawOriginalProgram balanced = program;
  balanced.whiteBalanceApplied = true;
  RawOriginalProgram rgbKind;
  rgbKind.iccEncodedRgbParent = true;
  RawOriginalProgram bothKinds = program;
  bothKinds.iccEncodedRgbParent = true;
  RawOriginalProgram staged = program;
  staged.stages = {Stage()};
  RawOriginalProgram elsewhere = program;
  elsewhere.primaryDomainKey += "|other";
  const RawDecodeContext unbound = BuildPrimaryRawDecodeContext(8);
  struct Case {
    const RawOriginalProgram* program;
    const RawDecodeContext* context;
    std::uint32_t colorState;
    const char* code;
  };
  const Case cases[] = {
      {&program, nullptr, 0, "input_icc_replay_context_required"},
      {&program, &unbound, 0, "input_icc_replay_context_required"},
      {&bothKinds, metadata.get(), 0, "input_icc_replay_source_kind"},
      {&program, metadata.get(), 1, "input_icc_replay_parent_domain"},
      {&rgbKind, metadata.get(), 0, "input_icc_replay_context_required"},
      {&elsewhere, metadata.get(), 0, "input_icc_replay_primary_mismatch"},
      {&staged, metadata.get(), 0, "input_icc_replay_builtin_stage"},
      {&balanced, metadata.get(), 0, "input_icc_raw_wb_already_applied"},
      {&otherModel, fixed.get(), 0, "input_icc_camera_mismatch"},
      {&noAsShot, metadata.get(), 0, "input_icc_metadata_wb_unavailable"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CheckInputIccReplay(DecodedInputImage{Plane(), c.colorState, 3}, *c.program, c.context, &request,
                                     &error));
    EXPECT_EQ(error, c.code);
    EXPECT_FALSE(CheckInputIccReplay(DecodedInputImage{Plane(), c.colorState, 3}, *c.program, c.context, nullptr,
                                     nullptr));
  }
}

TEST_F(PreparedInputReplayTest, RawParentThroughTheBindingWithFlatField) {
  const auto context = RawBoundContext(kInputWhiteBalanceFixed);
  RawOriginalProgram program;
  program.iccRawParent = true;
  program.sourceLayout = 3;
  program.primaryDomainKey = context->primaryDomainKey;
  program.primaryIdentity = Capture();
  program.reducedFollowsCamera = true;
  const auto flat = Flat(*context);
  DecodedInputImage prepared{Plane(), 0, 0};
  const cv::Mat cached = prepared.image;
  const cv::Mat before = cached.clone();
  InputDecodeReport report;
  std::string error;
  const DecodedInputImage out = CheckPreparedInputReplay(&prepared, program, &flat, &report, &error, context.get());
  ASSERT_FALSE(out.image.empty()) << error;
  EXPECT_EQ(out.colorState, 1u);
  EXPECT_EQ(out.sourceLayout, 3u);
  EXPECT_TRUE(report.flatFieldApplied);
  EXPECT_EQ(report.iccCounters[0], 0u);
  EXPECT_EQ(report.iccCounters[1], 1u);
  EXPECT_EQ(report.contextText, context->inputColorRecipeKey);
  EXPECT_EQ(cv::norm(cached, before, cv::NORM_INF), 0.0);  // worked on a copy

  // Little CMS on flat-field 2 and the fixed gains.
  cv::Mat scaled;
  cv::multiply(before, cv::Scalar(2.0 * 1.5, 2.0 * 1.0, 2.0 * 0.75), scaled);
  const cv::Mat expected = TransformRgbRows(OpenInputIccTransform(context->inputColorRecipe->rawProfile()->bytes, 0),
                                            scaled);
  EXPECT_LT(cv::norm(out.image, expected, cv::NORM_INF), 1e-6);
}

TEST_F(PreparedInputReplayTest, MeteringNeedsAnEligibleMosaicParent) {
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(9);
  DecodedInputImage prepared{Plane(), 1, 3};
  std::string error;
  EXPECT_TRUE(MeterNativeFlatField(&prepared, MosaicProgram(context), nullptr, nullptr, &error, &context).image.empty());
  EXPECT_EQ(error, "native_meter_parent_unavailable");
  const RawDecodeContext camera = BuildPrimaryRawDecodeContext(10);
  RawOriginalProgram program = MosaicProgram(camera);
  const DecodedInputImage out = MeterNativeFlatField(&prepared, program, nullptr, nullptr, &error, &camera);
  ASSERT_FALSE(out.image.empty()) << error;
  EXPECT_EQ(out.colorState, 0u);
  EXPECT_NEAR(out.image.at<cv::Vec3f>(0, 0)[0], 0.2f, 1e-7f);  // gains, no matrix
  std::shared_ptr<const FlatFieldCalibration> foreign = Flat(camera);
  auto changed = std::make_shared<FlatFieldCalibration>(*foreign);
  changed->cameraModel = "M9";
  foreign = changed;
  EXPECT_TRUE(MeterNativeFlatField(&prepared, program, &foreign, nullptr, &error, &camera).image.empty());
  EXPECT_EQ(error, "native_meter_flat_field_incompatible");
}

}  // namespace
}  // namespace vell
