#include "engine/input/camera/builtin_camera_overrides.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

using Crop = std::array<std::int32_t, 4>;

TEST(BuiltinCameraOverrides, RowsByCameraAndRawSize) {
  struct Case {
    const char* id;
    unsigned w, h;
    const char* applied;  // nullptr: nothing applies
    float matrixFirst;    // 0: no matrix
    Crop crop;            // all zero: no crop
  };
  const Case cases[] = {
      {"Leica SL2", 1, 1, "leica_sl2_dcraw_matrix_v1", 12312, {}},
      {"Sony ILCE-1M2", 7008, 4672, "sony_ilce_1m2_dcraw_matrix_v1", 10279, {}},
      {"SONY ILCE-1M2", 8704, 6144, "sony_ilce_1m2_dcraw_matrix_v1,sony_ilce_1m2_lossless_l_raw_crop_v1", 10279,
       {0, 0, 8664, 5784}},
      {"Sony ILCE-1M2", 6144, 4096, "sony_ilce_1m2_dcraw_matrix_v1,sony_ilce_1m2_lossless_apsc_raw_crop_v1", 10279,
       {0, 0, 5640, 3768}},
      {"Sony ILCE-1M2", 5632, 4096, "sony_ilce_1m2_dcraw_matrix_v1,sony_ilce_1m2_lossless_m_raw_crop_v1", 10279,
       {0, 0, 5628, 3756}},
      {"Sony ILCE-1M2", 4608, 3072, "sony_ilce_1m2_dcraw_matrix_v1,sony_ilce_1m2_lossless_s_raw_crop_v1", 10279,
       {0, 0, 4332, 2892}},
      {"Sony DSC-RX1RM3", 9, 9, "sony_dsc_rx1rm3_dcraw_matrix_v1", 9034, {}},
      {"SONY ILCE-9M3", 6144, 4096, "sony_ilce_9m3_dcraw_matrix_v1,sony_ilce_9m3_rt_raw_crop_v1", 9811,
       {8, 8, 6008, 4008}},
      {"SONY ILCE-9M3", 6000, 4000, nullptr, 0, {}},
      {"sony ilce-9m3", 6048, 4020, nullptr, 0, {}},
      {"Canon EOS R3", 6192, 4152, "canon_r3_dcraw_matrix_v1,canon_r3_rt_raw_crop_v1", 9423, {160, 120, 6024, 4024}},
      {"Canon EOS 5DS", 8896, 5920, "canon_5ds_rt_raw_crop_v1,canon_5ds_rt_masked_area_v1", 0, {192, 96, 8696, 5800}},
      {"PENTAX 645Z", 8384, 6208, "pentax_645z_dcraw_matrix_v1,pentax_645z_rt_raw_crop_v1", 9519, {48, 0, 8276, 6208}},
      {"Pentax K-70", 6080, 4064, "pentax_k70_dcraw_matrix_v1,pentax_k70_rt_raw_crop_v1", 8766, {58, 28, 6022, 4020}},
      {"Olympus E-M10 Mark III", 4640, 3472, "olympus_em10iii_dcraw_matrix_v1,olympus_em10iii_rt_raw_crop_v1", 8380,
       {0, 0, 4624, 3472}},
      {"Panasonic DC-GF10", 4816, 3464,
       "panasonic_gx880_dcraw_matrix_v1,panasonic_gx880_rt_raw_crop_v1,panasonic_gx880_rt_black_v1", 7610,
       {0, 0, 4600, 0}},
      {"Panasonic DC-GF10", 4800, 3464, nullptr, 0, {}},
      {"Nikon Z 8", 8280, 5520, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    CameraConstants constants;
    std::string applied = "untouched";
    const bool any = ApplyBuiltinCameraOverrides(c.id, c.w, c.h, &constants, &applied);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(any, c.applied != nullptr);
    EXPECT_EQ(constants.matched, any);
    EXPECT_EQ(applied, c.applied ? c.applied : "untouched");
    EXPECT_EQ(constants.hasColorMatrix, c.matrixFirst != 0.0f);
    if (constants.hasColorMatrix) {
      EXPECT_FLOAT_EQ(constants.colorMatrix[0], c.matrixFirst);
    }
    EXPECT_EQ(constants.hasRawCrop, c.crop != Crop{});
    if (constants.hasRawCrop) {
      EXPECT_EQ(constants.rawCrop, c.crop);
    }
  }
}

TEST(BuiltinCameraOverrides, MatrixValuesAndPanasonicBlack) {
  CameraConstants constants;
  ASSERT_TRUE(ApplyBuiltinCameraOverrides("PANASONIC DC-GX880", 4816, 3464, &constants));
  EXPECT_EQ(constants.colorMatrix, (std::array<float, 9>{7610, -2781, -576, -4614, 12195, 2733, -1375, 2393, 6490}));
  EXPECT_TRUE(constants.black.present);
  EXPECT_FALSE(constants.black.offsetEncoded);
  EXPECT_EQ(constants.black.values, (std::array<float, 4>{15, 15, 15, 15}));
  EXPECT_FALSE(constants.white.present);

  CameraConstants canon;
  ASSERT_TRUE(ApplyBuiltinCameraOverrides("Canon EOS 5DS R", 8896, 5920, &canon));
  ASSERT_EQ(canon.maskedAreas.size(), 1u);
  EXPECT_EQ(canon.maskedAreas[0], (Crop{100, 40, 5892, 158}));
  EXPECT_FALSE(ApplyBuiltinCameraOverrides("Canon EOS 5DS R", 8896, 5920, nullptr));
}

TEST(BuiltinCameraOverrides, FileValuesWin) {
  CameraConstants sony = ParseCameraConstantsText(
      R"({"make_model": "SONY ILCE-9M3", "dcraw_matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9]})", "SONY ILCE-9M3", 6048, 4020,
      100, 0);
  std::string applied;
  EXPECT_TRUE(ApplyBuiltinCameraOverrides("SONY ILCE-9M3", 6048, 4020, &sony, &applied));
  EXPECT_EQ(applied, "sony_ilce_9m3_rt_raw_crop_v1");
  EXPECT_FLOAT_EQ(sony.colorMatrix[0], 1.0f);
  EXPECT_EQ(sony.rawCrop, (Crop{8, 8, 6008, 4008}));

  CameraConstants canon = ParseCameraConstantsText(
      R"({"make_model": "Canon EOS 5DS R", "masked_areas": [0, 0, 5920, 80]})", "Canon EOS 5DS R", 8896, 5920, 100, 0);
  applied.clear();
  EXPECT_TRUE(ApplyBuiltinCameraOverrides("Canon EOS 5DS R", 8896, 5920, &canon, &applied));
  EXPECT_EQ(applied, "canon_5ds_rt_raw_crop_v1");
  ASSERT_EQ(canon.maskedAreas.size(), 1u);
  EXPECT_EQ(canon.maskedAreas[0], (Crop{0, 0, 5920, 80}));

  // Everything already given: nothing applied, ids untouched.
  CameraConstants full = ParseCameraConstantsText(
      R"({"make_model": "Leica SL2", "dcraw_matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9]})", "Leica SL2", 1, 1, 100, 0);
  applied = "keep";
  EXPECT_FALSE(ApplyBuiltinCameraOverrides("Leica SL2", 1, 1, &full, &applied));
  EXPECT_EQ(applied, "keep");
}

}  // namespace
}  // namespace vell
