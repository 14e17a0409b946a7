#include "engine/input/camera/camera_input_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <opencv2/core.hpp>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/camera/camera_matrix_choice.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/raw/libraw_adapter.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

constexpr Matrix3d kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// A synthetic Bayer DNG opened with LibRaw.
struct OpenedDng {
  testing::TempDir dir;
  std::unique_ptr<VellLibRaw> raw = std::make_unique<VellLibRaw>();

  explicit OpenedDng(testing::SyntheticDngOptions options = {}) {
    const std::string path = dir.File("scene.dng");
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options));
    EXPECT_EQ(raw->open_file(path.c_str()), LIBRAW_SUCCESS);
  }
  ~OpenedDng() { raw->recycle(); }
};

RawOriginalProgram Program(std::int32_t intent) {
  RawOriginalProgram p;
  p.sourceIntent = intent;
  return p;
}

TEST(MetadataWhiteBalance, RatiosWithinOneSixteenthToSixteenInclusive) {
  struct Case {
    std::array<float, 3> mul;
    bool ok;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{2.0f, 1.0f, 1.5f}, true},   {{20.0f, 1.0f, 1.0f}, false}, {{16.0f, 1.0f, 0.0625f}, true},
      {{0.0f, 1.0f, 1.0f}, false},  {{nan, 1.0f, 1.0f}, false},   {{1.0f, 1.0f, -1.0f}, false},
      {{1.0f, 1.0f, 16.5f}, false},
  };
  for (const Case& c : cases) {
    std::array<float, 3> wb{};
    EXPECT_EQ(MetadataWhiteBalanceFromCamMul(c.mul.data(), wb), c.ok) << c.mul[0] << " " << c.mul[2];
    if (c.ok) {
      EXPECT_FLOAT_EQ(wb[0], c.mul[0] / c.mul[1]);
      EXPECT_FLOAT_EQ(wb[1], 1.0f);
      EXPECT_FLOAT_EQ(wb[2], c.mul[2] / c.mul[1]);
    }
  }
}

TEST(ResolveRawPhotoWhiteBalance, RecordsTheAsShotBalanceOfARawPhoto) {
  OpenedDng dng;
  RawOriginalProgram program = Program(1);
  std::string reason = "stale";
  ASSERT_TRUE(ResolveRawPhotoWhiteBalance(*dng.raw, &program, &reason)) << reason;
  EXPECT_TRUE(program.metadataWhiteBalanceAvailable);
  // AsShotNeutral (0.5, 1, 0.7) gives multipliers (2, 1, 1/0.7).
  EXPECT_NEAR(program.metadataWhiteBalance[0], 2.0f, 1e-3);
  EXPECT_NEAR(program.metadataWhiteBalance[2], 1.0f / 0.7f, 1e-3);
  EXPECT_FALSE(program.whiteBalanceApplied);
}

TEST(ResolveRawPhotoWhiteBalance, RefusalsAndPassThrough) {
  struct Case {
    const char* name;
    std::int32_t intent;
    bool iccRawParent;
    float camMulRed;
    int asShotApplied;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"r = 20 leaves no metadata white balance", 1, false, 20.0f, 0, false, "raw_photo_metadata_wb_unavailable"},
      {"an input ICC parent needs no metadata balance", 0, true, 20.0f, 0, true, ""},
      {"spectral native after LibRaw applied the balance", 3, false, 2.0f, 1, false,
       "spectral_native_wb_already_applied"},
      {"input ICC parent after LibRaw applied the balance", 1, true, 2.0f, 1, false,
       "input_icc_raw_wb_already_applied"},
      {"spectral native otherwise passes", 3, false, 20.0f, 0, true, ""},
      {"default intent is not checked", 0, false, 20.0f, 1, true, ""},
  };
  for (const Case& c : cases) {
    OpenedDng dng;
    dng.raw->imgdata.color.cam_mul[0] = c.camMulRed;
    dng.raw->imgdata.color.as_shot_wb_applied = c.asShotApplied;
    RawOriginalProgram program = Program(c.intent);
    program.iccRawParent = c.iccRawParent;
    std::string reason;
    EXPECT_EQ(ResolveRawPhotoWhiteBalance(*dng.raw, &program, &reason), c.ok) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
  EXPECT_TRUE(ResolveRawPhotoWhiteBalance(*OpenedDng().raw, nullptr, nullptr));
}

TEST(ResolveRawPhotoWhiteBalance, AlreadyAppliedBalanceGivesUnitGains) {
  OpenedDng dng;
  dng.raw->imgdata.color.as_shot_wb_applied = 1;
  dng.raw->imgdata.color.cam_mul[0] = 20.0f;
  RawOriginalProgram program = Program(2);
  std::string reason;
  ASSERT_TRUE(ResolveRawPhotoWhiteBalance(*dng.raw, &program, &reason)) << reason;
  EXPECT_TRUE(program.whiteBalanceApplied);
  EXPECT_EQ(program.metadataWhiteBalance, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
}

TEST(ResolveRawPhotoWhiteBalance, RawPhotoWithoutAnyCameraMatrixIsRefused) {
  testing::SyntheticDngOptions options;
  options.colorMatrix1.reset();
  options.colorMatrix2.reset();
  options.make = "Nobody";
  options.model = "Unknown Matrixless";
  options.uniqueCameraModel = "Nobody Unknown Matrixless";
  OpenedDng dng(options);
  for (auto& row : dng.raw->imgdata.color.rgb_cam) {
    for (float& v : row) v = 0.0f;
  }
  for (float& v : dng.raw->imgdata.color.pre_mul) v = 0.0f;
  RawOriginalProgram program = Program(1);
  std::string reason;
  EXPECT_FALSE(ResolveRawPhotoWhiteBalance(*dng.raw, &program, &reason));
  EXPECT_EQ(reason, "raw_photo_camera_matrix_unavailable");
}

CameraMatrixChoice Choice(const char* source = kCameraMatrixLibRaw) {
  CameraMatrixChoice c;
  c.matrix = {1.5, -0.4, -0.1, -0.2, 1.4, -0.2, 0.05, -0.35, 1.3};
  c.daylight = {2.0, 1.0, 1.4, 1.0};
  c.source = source;
  c.valid = true;
  return c;
}

SensorLevels Levels(const char* source) {
  SensorLevels l;
  l.black = {512, 512, 512, 512};
  l.whiteBalance = {1.0f, 0.55f, 0.8f, 0.55f};
  l.scale = {1.0f / 15000.0f, 1.0f / 15000.0f, 1.0f / 15000.0f, 1.0f / 15000.0f};
  l.source = source;
  return l;
}

CameraInputFacts AdobeDng(const char* software = "Adobe DNG Converter 15.3") {
  CameraInputFacts f;
  f.make = "Maker";
  f.model = "Model";
  f.cameraText = "Maker Model";
  f.software = software;
  f.isDng = true;
  f.colors = 3;
  f.filters = 0x94949494u;
  f.originCell = {0, 1, 1, 2};
  f.rgbCam = {1.7, -0.6, -0.1, -0.3, 1.5, -0.2, 0.0, -0.5, 1.5};
  return f;
}

const std::array<float, 4> kWhite{16383, 16383, 16383, 16383};

TEST(CameraInputStage, AutoWhiteBalanceSourceSkipsTheCorrectionExceptOnThePentaxK3III) {
  CameraInputFacts facts = AdobeDng();
  const RawOriginalStage metadata =
      BuildCameraInputStage(Choice(), facts, Levels("metadata-wb-no-auto"), kWhite, true, 1, 9);
  const RawOriginalStage automatic =
      BuildCameraInputStage(Choice(), facts, Levels(kSensorLevelsContentAuto), kWhite, true, 1, 9);
  EXPECT_DOUBLE_EQ(metadata.gains[1], automatic.gains[1]) << "green is never corrected";
  EXPECT_GT(std::fabs(metadata.gains[0] - automatic.gains[0]), 1e-6);
  facts.cameraText = "PENTAX K-3 Mark III";
  const RawOriginalStage pentax =
      BuildCameraInputStage(Choice(), facts, Levels(kSensorLevelsContentAuto), kWhite, true, 1, 9);
  EXPECT_DOUBLE_EQ(pentax.gains[0], metadata.gains[0]);
  EXPECT_DOUBLE_EQ(pentax.gains[2], metadata.gains[2]);
}

TEST(CameraInputStage, DaylightNormalisationOfAnIdentityCamera) {
  // With M = I and white balance equal to the daylight multipliers, the
  // gains are the daylight multipliers over their maximum, divided by the
  // decoder's scale and by the white range, times the spread.
  CameraMatrixChoice camera = Choice();
  camera.matrix = kIdentity;
  SensorLevels levels = Levels("metadata-wb-no-auto");
  levels.whiteBalance = {2.0f, 1.0f, 1.4f, 1.0f};
  levels.scale = {1.0f, 1.0f, 1.0f, 1.0f};
  levels.black = {0, 0, 0, 0};
  const std::array<float, 4> white{1001, 1001, 1001, 1001};
  const RawOriginalStage stage = BuildCameraInputStage(camera, AdobeDng(), levels, white, true, 3, 9);
  // Normalisation: t = p = u = d, so w = d / u = 1 everywhere; X = 1,
  // s = 1 / 1001, ratio 1, g = 1 / 1001. White-balance correction: q = d / m
  // = 1, t' = p' = 1, k1 = d1 = 1, a_r = d0 = 2, a_b = d2 = 1.4. Gains:
  // (2, 1, 1.4) / 1001.
  EXPECT_NEAR(stage.gains[0], 2.0 / 1001.0, 1e-9);
  EXPECT_NEAR(stage.gains[1], 1.0 / 1001.0, 1e-9);
  EXPECT_NEAR(stage.gains[2], 1.4 / 1001.0, 1e-8);
  EXPECT_TRUE(stage.applyMatrix);
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(stage.matrix[i], kRec709ToXyzD50[i]);
}

// A camera that is not the identity, worked by hand. M = [1 1 0; 0 1 0;
// 0 0 1] (so Minv = [1 -1 0; 0 1 0; 0 0 1]), daylight d = (1, 2, 4, 2),
// levels: black 1, white 1001, scale 1, white balance m = (1, 2, 1, 2).
//   t = M d = (3, 2, 4); p = (1.5, 1, 2); u = Minv p = (0.5, 1, 2)
//   w = (1/0.5, 2/1, 4/2, 2/1) = (2, 2, 2, 2); X = 2; s = 1/1000; ratio 1
//   q = d / m = (1, 1, 4); t' = M q = (2, 1, 4) = p'; Minv p' = (1, 1, 4)
//   k1 = 2 / 1 = 2; a_r = (1 / 1) / 2 = 0.5; a_b = (4 / 4) / 2 = 0.5
// Gains: (0.5, 1, 0.5) / 1000.
TEST(CameraInputStage, DaylightNormalisationOfAShearedCameraByHand) {
  CameraMatrixChoice camera = Choice();
  camera.matrix = {1, 1, 0, 0, 1, 0, 0, 0, 1};
  camera.daylight = {1.0, 2.0, 4.0, 2.0};
  SensorLevels levels = Levels("metadata-wb-no-auto");
  levels.whiteBalance = {1.0f, 2.0f, 1.0f, 2.0f};
  levels.scale = {1.0f, 1.0f, 1.0f, 1.0f};
  levels.black = {1, 1, 1, 1};
  const std::array<float, 4> white{1001, 1001, 1001, 1001};
  const RawOriginalStage stage = BuildCameraInputStage(camera, AdobeDng(), levels, white, true, 3, 9);
  EXPECT_NEAR(stage.gains[0], 0.0005, 1e-9);
  EXPECT_NEAR(stage.gains[1], 0.001, 1e-9);
  EXPECT_NEAR(stage.gains[2], 0.0005, 1e-9);
  // Output space 3 keeps camera to XYZ D50: S x M, whose middle column is
  // the sum of the first two columns of S (sRGB to XYZ D50 as published:
  // 0.4360747 + 0.3850649, 0.2225045 + 0.7168786, 0.0139322 + 0.0971045).
  EXPECT_NEAR(stage.matrix[1], 0.8211396, 1e-7);
  EXPECT_NEAR(stage.matrix[4], 0.9393831, 1e-7);
  EXPECT_NEAR(stage.matrix[7], 0.1110367, 1e-7);
}

// A camera that records linear Rec.709 (M = I): its Rec.2020 output is the
// BT.709 to BT.2020 conversion of ITU-R BT.2087, and its ACES output the
// published sRGB to ACES2065-1 (Bradford) matrix, both to their printed
// precision and the round trip through XYZ D50 (a few 1e-4).
TEST(CameraInputStage, OutputSpacesOfARec709CameraMatchPublishedMatrices) {
  CameraMatrixChoice camera = Choice();
  camera.matrix = kIdentity;
  const SensorLevels levels = Levels("metadata-wb-no-auto");
  const RawOriginalStage rec2020 = BuildCameraInputStage(camera, AdobeDng(), levels, kWhite, true, 1, 9);
  const RawOriginalStage ap0 = BuildCameraInputStage(camera, AdobeDng(), levels, kWhite, true, 2, 9);
  const double bt2087[9] = {0.6274, 0.3293, 0.0433, 0.0691, 0.9195, 0.0114, 0.0164, 0.0880, 0.8956};
  const double srgbToAces[9] = {0.4397010, 0.3829780, 0.1773350, 0.0897923, 0.8134230,
                                0.0967616, 0.0175440, 0.1115440, 0.8707040};
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(rec2020.matrix[i], bt2087[i], 4e-4) << i;
    EXPECT_NEAR(ap0.matrix[i], srgbToAces[i], 4e-4) << i;
  }
}

TEST(CameraInputStage, OutputSpacesAndWhiteBalanceSwitch) {
  const CameraMatrixChoice camera = Choice();
  const SensorLevels levels = Levels("metadata-wb-no-auto");
  const Matrix3d xyz = MultiplyMatrix3(kRec709ToXyzD50, camera.matrix);
  const RawOriginalStage rec2020 = BuildCameraInputStage(camera, AdobeDng(), levels, kWhite, true, 1, 9);
  const RawOriginalStage ap0 = BuildCameraInputStage(camera, AdobeDng(), levels, kWhite, true, 2, 9);
  const RawOriginalStage cameraRgb = BuildCameraInputStage(camera, AdobeDng(), levels, kWhite, true, 0, 9);
  const RawOriginalStage unbalanced = BuildCameraInputStage(camera, AdobeDng(), levels, kWhite, false, 1, 9);
  const Matrix3d expected2020 = MultiplyMatrix3(kXyzD50ToRec2020, xyz);
  const Matrix3d expectedAp0 = MultiplyMatrix3(kXyzD50ToAp0, xyz);
  for (int i = 0; i < 9; ++i) {
    EXPECT_DOUBLE_EQ(rec2020.matrix[i], expected2020[i]);
    EXPECT_DOUBLE_EQ(ap0.matrix[i], expectedAp0[i]);
  }
  EXPECT_TRUE(rec2020.applyMatrix);
  EXPECT_FALSE(cameraRgb.applyMatrix) << "output space 0: only the gains touch the pixels";
  EXPECT_EQ(cameraRgb.gains, rec2020.gains);
  EXPECT_EQ(unbalanced.gains, (std::array<double, 3>{1.0, 1.0, 1.0}));
}

TEST(CameraInputStage, ConverterDngsUseLibRawsMatrixUnderCodes8And10) {
  struct Case {
    const char* name;
    const char* software;
    const char* make;
    const char* model;
    const char* source;
    int code;
    bool expected;
  };
  const Case cases[] = {
      {"Adobe converter, code 8", "Adobe DNG Converter 15.3", "Maker", "Model", kCameraMatrixDngForward, 8, true},
      {"same file, code 9", "Adobe DNG Converter 15.3", "Maker", "Model", kCameraMatrixDngForward, 9, false},
      {"code 10", "Adobe DNG Converter 15.3", "Maker", "Model", kCameraMatrixDngForward, 10, true},
      {"Capture One", "Capture One 23", "Maker", "Model", kCameraMatrixDngForward, 8, true},
      {"no trailing blank", "Adobe DNG Converter", "Maker", "Model", kCameraMatrixDngForward, 8, false},
      {"Panasonic DMC-LX1 excluded", "Adobe DNG Converter 9", "Panasonic", "DMC-LX1", kCameraMatrixDngForward, 8,
       false},
      {"colour matrix source", "Adobe DNG Converter 15.3", "Maker", "Model", kCameraMatrixDngColor, 8, false},
      {"other software", "Maker Firmware 1.0", "Maker", "Model", kCameraMatrixDngForward, 8, false},
  };
  for (const Case& c : cases) {
    CameraInputFacts facts = AdobeDng(c.software);
    facts.make = c.make;
    facts.model = c.model;
    EXPECT_EQ(UsesLibRawRgbCamBase(Choice(c.source), facts, c.code), c.expected) << c.name;
  }
  CameraInputFacts xtrans = AdobeDng();
  xtrans.filters = 9;
  EXPECT_FALSE(UsesLibRawRgbCamBase(Choice(kCameraMatrixDngForward), xtrans, 8));
  CameraInputFacts singular = AdobeDng();
  singular.rgbCam = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(UsesLibRawRgbCamBase(Choice(kCameraMatrixDngForward), singular, 8));

  // The base changes the matrix, not the gains.
  const SensorLevels levels = Levels("metadata-wb-no-auto");
  const RawOriginalStage viaRgbCam =
      BuildCameraInputStage(Choice(kCameraMatrixDngForward), AdobeDng(), levels, kWhite, true, 3, 8);
  const RawOriginalStage viaForward =
      BuildCameraInputStage(Choice(kCameraMatrixDngForward), AdobeDng(), levels, kWhite, true, 3, 9);
  const Matrix3d expected = MultiplyMatrix3(kRec709ToXyzD50, AdobeDng().rgbCam);
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(viaRgbCam.matrix[i], expected[i]);
  EXPECT_EQ(viaRgbCam.gains, viaForward.gains);
}

cv::Mat Patch() { return cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.2, 0.4, 0.3)); }

TEST(ApplyCameraInputTransform, SpectralNativeGetsNoStage) {
  OpenedDng dng;
  RawOriginalCapture capture;
  capture.program.sourceIntent = 3;
  capture.cameraImage = Patch();
  cv::Mat image = Patch();
  ApplyCameraInputTransform(*dng.raw, Levels("metadata-wb-no-auto"), CameraConstants{}, kWhite, true, 1, 8, image,
                            &capture, false);
  EXPECT_TRUE(capture.program.stages.empty());
  EXPECT_EQ(cv::norm(image, Patch(), cv::NORM_INF), 0.0);
}

TEST(ApplyCameraInputTransform, DeferredStageIsRecordedAndTheImageLeftAlone) {
  OpenedDng dng;
  RawOriginalCapture capture;
  capture.cameraImage = Patch();
  cv::Mat image = Patch();
  ApplyCameraInputTransform(*dng.raw, Levels("metadata-wb-no-auto"), CameraConstants{}, kWhite, true, 1, 8, image,
                            &capture, true);
  ASSERT_EQ(capture.program.stages.size(), 1u);
  EXPECT_TRUE(capture.applyProgramStages);
  EXPECT_EQ(cv::norm(image, Patch(), cv::NORM_INF), 0.0);

  // Applied at once without deferral; no camera plane means no record.
  RawOriginalCapture bare;
  cv::Mat developed = Patch();
  ApplyCameraInputTransform(*dng.raw, Levels("metadata-wb-no-auto"), CameraConstants{}, kWhite, true, 1, 8,
                            developed, &bare, false);
  EXPECT_TRUE(bare.program.stages.empty());
  EXPECT_FALSE(bare.applyProgramStages);
  EXPECT_GT(cv::norm(developed, Patch(), cv::NORM_INF), 1e-6);
}

TEST(ApplyCameraInputTransform, RawPhotoStageUsesMetadataBalanceAndKeepsTheCameraPlane) {
  OpenedDng dng;
  RawOriginalCapture capture;
  capture.program.sourceIntent = 1;
  capture.program.metadataWhiteBalance = {2.0f, 1.0f, 1.5f};
  cv::Mat image = Patch();
  capture.cameraImage = image;  // shares the pixels
  ApplyCameraInputTransform(*dng.raw, Levels("metadata-wb-no-auto"), CameraConstants{}, kWhite, true, 1, 8, image,
                            &capture, false);
  ASSERT_EQ(capture.program.stages.size(), 1u);
  const RawOriginalStage& stage = capture.program.stages[0];
  EXPECT_EQ(stage.gains, (std::array<double, 3>{2.0, 1.0, 1.5}));
  EXPECT_TRUE(stage.applyMatrix);
  const Matrix3d expected = MultiplyMatrix3(ComputeLinearSrgbToRec2020Matrix().m,
                                            SelectCameraMatrix(*dng.raw, CameraConstants{}).matrix);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(stage.matrix[i], expected[i], 1e-12);
  EXPECT_EQ(cv::norm(capture.cameraImage, Patch(), cv::NORM_INF), 0.0) << "the camera plane stays undeveloped";
  EXPECT_GT(cv::norm(image, Patch(), cv::NORM_INF), 1e-6);

  // A caller-owned record only records the stage.
  RawOriginalCapture owned;
  owned.program.sourceIntent = 2;
  owned.callerOwned = true;
  cv::Mat untouched = Patch();
  ApplyCameraInputTransform(*dng.raw, Levels("metadata-wb-no-auto"), CameraConstants{}, kWhite, true, 1, 8,
                            untouched, &owned, false);
  EXPECT_EQ(owned.program.stages.size(), 1u);
  EXPECT_EQ(cv::norm(untouched, Patch(), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace vell
