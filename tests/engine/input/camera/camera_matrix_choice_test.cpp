#include "engine/input/camera/camera_matrix_choice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vell {
namespace {

constexpr Matrix3d kSrgbToXyz{0.412453, 0.357580, 0.180423, 0.212671, 0.715160,
                              0.072169, 0.019334, 0.119193, 0.950227};
constexpr Matrix3d kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

CameraMatrixInputs NonDng(const char* id) {
  CameraMatrixInputs in;
  in.cameraId = id;
  in.preMul = {2.0f, 1.0f, 1.5f, 0.0f};
  in.rgbCam = {1.6, -0.5, -0.1, -0.2, 1.4, -0.2, 0.0, -0.4, 1.4};
  return in;
}

CameraMatrixInputs Dng(bool forward) {
  CameraMatrixInputs in = NonDng("Maker DNG");
  in.dngVersion = 0x01040000;
  in.dng.valid = true;
  in.dng.hasColorMatrix2 = true;
  in.dng.illuminant2 = 21;
  in.dng.colorMatrix2 = {1.2f, -0.3f, -0.1f, -0.4f, 1.3f, 0.1f, 0.0f, 0.1f, 0.8f};
  if (forward) {
    in.dng.hasForwardMatrix2 = true;
    in.dng.forwardMatrix2 = {0.7f, 0.2f, 0.05f, 0.3f, 0.8f, -0.1f, 0.0f, -0.1f, 0.9f};
  }
  return in;
}

CameraConstants WithMatrix(double rowScale) {
  const Matrix3d inverse = InvertMatrix3(kSrgbToXyz);
  CameraConstants constants;
  constants.hasColorMatrix = true;
  for (int i = 0; i < 9; ++i) constants.colorMatrix[i] = static_cast<float>(inverse[i] * 10000.0 * rowScale);
  return constants;
}

TEST(CameraMatrixChoice, ConstantsMatrixWinsAndIsRowNormalised) {
  for (const CameraMatrixInputs& in : {NonDng("Maker Camera"), Dng(true)}) {
    const CameraMatrixChoice choice = SelectCameraMatrix(in, WithMatrix(2.0));
    EXPECT_STREQ(choice.source, "camconst-dcraw_matrix");
    EXPECT_TRUE(choice.valid);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(choice.matrix[i], kIdentity[i], 1e-5);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(choice.daylight[c], 0.5, 1e-6);
  }
  // A row summing to zero falls through to the next source.
  CameraConstants zeroRow = WithMatrix(1.0);
  zeroRow.colorMatrix[0] = zeroRow.colorMatrix[1] = zeroRow.colorMatrix[2] = 0.0f;
  EXPECT_STREQ(SelectCameraMatrix(NonDng("Maker Camera"), zeroRow).source, "libraw-rgb_cam");
}

TEST(CameraMatrixChoice, SourcesInOrderOfPreference) {
  struct Case {
    const char* label;
    CameraMatrixInputs in;
    const char* source;
    bool valid;
  };
  CameraMatrixInputs unusableDng = Dng(false);
  unusableDng.dng.valid = false;  // e.g. a zero as-shot channel
  CameraMatrixInputs omDng = Dng(false);
  omDng.cameraId = "OM Digital OM-3";
  CameraMatrixInputs singular = NonDng("Maker Camera");
  singular.rgbCam = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  const Case cases[] = {
      {"DNG forward", Dng(true), "dng-forward-matrix", true},
      {"DNG colour only", Dng(false), "dng-color-matrix", true},
      {"DNG without usable tags", unusableDng, "libraw-rgb_cam", false},
      {"non-DNG", NonDng("Maker Camera"), "libraw-rgb_cam", true},
      {"non-DNG singular", singular, "libraw-rgb_cam", false},
      {"built-in", NonDng("OM Digital OM-3"), "rt-xyz-d50-override", true},
      {"built-in with trailing text", NonDng("OM Digital OM-3 "), "libraw-rgb_cam", true},
      {"built-in never over a valid DNG", omDng, "dng-color-matrix", true},
  };
  for (const Case& c : cases) {
    const CameraMatrixChoice choice = SelectCameraMatrix(c.in, CameraConstants{});
    EXPECT_STREQ(choice.source, c.source) << c.label;
    EXPECT_EQ(choice.valid, c.valid) << c.label;
    EXPECT_DOUBLE_EQ(choice.daylight[0], 2.0) << c.label;
    EXPECT_DOUBLE_EQ(choice.daylight[3], 1.0) << c.label;  // G2 from G
  }
}

TEST(CameraMatrixChoice, BuiltinMatrixMapsThroughRec709) {
  // Camera-to-XYZ followed by XYZ-to-Rec.709: white (1, 1, 1) of the
  // camera lands where the built-in row sums put it.
  const CameraMatrixChoice choice = SelectCameraMatrix(NonDng("Phase One IQ3 100MP Trichr"), CameraConstants{});
  ASSERT_TRUE(choice.valid);
  const Matrix3d rec709ToXyz{0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                             0.0606169, 0.0139322, 0.0971045, 0.7141733};
  const Matrix3d back = MultiplyMatrix3(rec709ToXyz, choice.matrix);
  EXPECT_NEAR(back[0], 0.950071, 1e-6);
  EXPECT_NEAR(back[4], 0.746034, 1e-6);
  EXPECT_NEAR(back[8], 0.944854, 1e-6);
}

}  // namespace
}  // namespace vell
