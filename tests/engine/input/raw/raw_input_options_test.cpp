#include "engine/input/raw/raw_input_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/input/mosaic/xtrans_demosaic_options.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::ClearRawInputEnvironment;
using testing::ScopedEnvironment;

const std::string kCode8Base =
    "cmos-rec2020|rt_scale=metadata_wb_pentax_k3iii_auto_v10|metadata_wb=libraw_v1|matrix=rec2020_from_ap0_basis_v1|"
    "rgb_fallback=libraw_camera_rgb_v6";
const std::string kBuiltinTag =
    "|builtin_camconst=leica_sl2_sony_packed_hints_v11|sensor_hints=fuji_xtrans_white_v1_canon70d_sraw_white_v1_"
    "canon_m3_750d_m5_m10_650d_1200d_1300d_5ds_rt_white_v1_canon_m2_1500d_m100_3000d_maker_white_v1_olympus_"
    "em10iii_white_v1_canon7d2_6d_5ds_packed_white_v1_pentax645z_k70_rt_white_v1_sony9m3_rt_crop_matrix_v1_canon_"
    "r3_rt_crop_matrix_v1_canon70d_bayer_iso100_rt_white_v1_sony_a1m2_rt_crop_table_v1";

struct ColorSpaceCase {
  const char* value;  // nullptr: unset
  std::int32_t code;
};

TEST(RawInputOptions, ColorSpaceSpellings) {
  const ColorSpaceCase cases[] = {
      {nullptr, 8},
      {"", 8},
      {"bogus", 8},
      {" cmos-xyz", 8},  // not trimmed
      {"cmos-xyz ", 8},
      {"CMOS-XYZ", 9},
      {"cmos-xyz-d50", 9},
      {"cmos-xyzd50", 9},
      {"camera-native", 0},
      {"LibRaw-Camera", 1},
      {"sensor-clean", 2},
      {"sensor-native", 3},
      {"rt-camera-wb", 4},
      {"rt-rec2020-matrix", 5},
      {"rt-rec2020", 6},
      {"cmos-ap0", 7},
      {"cmos-aces2065-ap0", 7},
      {"cmos-prophoto", 7},
      {"cmos-prophoto-rgb", 7},
      {"cmos-rec2020", 8},
      {"cmos-bt-2020", 8},
      {"cmos-camera-rgb", 8},  // code 10 is never chosen by the variable
  };
  for (const auto& c : cases) {
    ScopedEnvironment env;
    if (c.value) {
      env.Set("KESTRINE_RAW_INPUT", c.value);
    } else {
      env.Unset("KESTRINE_RAW_INPUT");
    }
    EXPECT_EQ(RawInputColorSpaceFromEnv(), c.code) << (c.value ? c.value : "(unset)");
  }
}

TEST(RawInputOptions, BayerMethodSpellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "opencv_bilinear_v1"},
      {"opencv", "opencv_bilinear_v1"},
      {"bilinear", "opencv_bilinear_v1"},
      {"EA", "opencv_edge_aware_v1"},
      {"edge_aware", "opencv_edge_aware_v1"},
      {"opencv-ea", "opencv_edge_aware_v1"},
      {"VNG", "opencv_vng_v1"},
      {"opencv_vng_v1", "opencv_bilinear_v1"},  // identities are not values
      {"libraw", "libraw_camera_rgb_linear_v1"},
      {"libraw-vng", "libraw_camera_rgb_vng_v1"},
      {"libraw_ahd", "libraw_camera_rgb_ahd_v1"},
      {"libraw-dht", "libraw_camera_rgb_dht_v1"},
      {"something", "opencv_bilinear_v1"},
  };
  for (const auto& [value, method] : cases) {
    ScopedEnvironment env;
    env.Set("KESTRINE_BAYER_DEMOSAIC", value);
    EXPECT_EQ(BayerDemosaicMethodFromEnv(), method) << value;
  }
}

TEST(RawInputOptions, SwitchSpellings) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"on", true}, {"Yes", true}, {"TRUE", true}, {"2", false}, {"y", false},
      {"enabled", false}, {"0", false}, {"off", false}, {"", false}, {" yes", false},
  };
  for (const auto& [value, on] : cases) {
    ScopedEnvironment env;
    for (const char* name : {"KESTRINE_LIBRAW_HALF", "KESTRINE_REDUCED_HALF_BAYER_CELLS",
                             "KESTRINE_BYPASS_KESTRINE_CCM", "KESTRINE_POST_CCM_MIN_FLOOR"}) {
      env.Set(name, value);
    }
    EXPECT_EQ(LibRawHalfRequested(), on) << value;
    EXPECT_EQ(ReducedHalfBayerCellsRequested(), on) << value;
    EXPECT_EQ(CcmBypassRequested(), on) << value;
    EXPECT_EQ(IsPostCcmMinFloorEnabled(), on) << value;
  }
  ScopedEnvironment env;
  env.Unset("KESTRINE_LIBRAW_HALF");
  EXPECT_FALSE(LibRawHalfRequested());
}

TEST(RawInputOptions, PhaseOneUserQualityParsing) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"3", 3}, {"3x", 3}, {"0", 0}, {"2147483647", 2147483647}, {"-1", std::nullopt},
      {"x3", std::nullopt}, {"2147483648", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnvironment env;
    env.Set("KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL", value);
    EXPECT_EQ(PhaseOneLibRawUserQualFromEnv(), expected) << value;
  }
}

TEST(RawInputOptions, PostCcmFloorEpsilonParsing) {
  const std::pair<const char*, float> cases[] = {
      {"0", 0.008f},   {"-0.01", 0.008f}, {"inf", 0.008f},   {"nan", 0.008f},
      {"word", 0.008f}, {"1e-40", 1e-40f}, {"0.02x", 0.02f}, {"1e40", 0.008f},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnvironment env;
    env.Set("KESTRINE_POST_CCM_MIN_FLOOR_EPS", value);
    EXPECT_EQ(PostCcmMinFloorEpsFromEnv(), expected) << value;
  }
}

TEST(RawInputVariantKey, DefaultCode8Key) {
  ScopedEnvironment env;
  ClearRawInputEnvironment(env);
  EXPECT_EQ(BuildRawInputVariantKey(8), kCode8Base + "|xtrans=weighted_guided_blue_v1|xtrans_blue_threshold=0.0475" +
                                            "|half_decode=demosaic_resize_v1|phase_one=libraw_corrected_bayer_v6" +
                                            kBuiltinTag);
}

TEST(RawInputVariantKey, EveryOptionInOrder) {
  ScopedEnvironment env;
  ClearRawInputEnvironment(env);
  env.Set("KESTRINE_XTRANS_DEMOSAIC", "adaptive");
  env.Set("KESTRINE_XTRANS_GUIDED_BLUE_THRESHOLD", "-1");
  env.Set("KESTRINE_BAYER_DEMOSAIC", "vng");
  env.Set("KESTRINE_LIBRAW_HALF", "1");
  env.Set("KESTRINE_REDUCED_HALF_BAYER_CELLS", "1");
  env.Set("KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL", "2");
  env.Set("KESTRINE_BYPASS_KESTRINE_CCM", "on");
  env.Set("KESTRINE_POST_CCM_MIN_FLOOR", "yes");
  env.Set("KESTRINE_RAW_CONTENT_AUTO_WB", "true");
  EXPECT_EQ(BuildRawInputVariantKey(9),
            "cmos-xyz-d50|rt_scale=metadata_wb_pentax_k3iii_auto_v10|metadata_wb=libraw_v1|matrix=xyz_d50_v7|"
            "rgb_fallback=libraw_camera_rgb_v6|xtrans=weighted_guided_blue_adaptive_v1|xtrans_blue_threshold=-1|"
            "xtrans_blue_low_threshold=0.035|xtrans_blue_contrast=0.025|bayer=opencv_vng_v1|half_decode=libraw_"
            "half_v1|phase_one=libraw_corrected_bayer_v6|phase_one_libraw_user_qual=2|kestrine_ccm=bypass_v1|"
            "post_ccm_min_floor=0.008|post_ccm_floor_stat=p0005_v1|content_auto_wb=rt_final_wb_diag_v2" +
                kBuiltinTag);
  // Codes 0 and 1 carry only the CCM parts; out-of-range codes key as 0.
  EXPECT_EQ(BuildRawInputVariantKey(1),
            "libraw-camera|kestrine_ccm=bypass_v1|post_ccm_min_floor=0.008|post_ccm_floor_stat=p0005_v1");
  EXPECT_EQ(BuildRawInputVariantKey(11), BuildRawInputVariantKey(0));
  EXPECT_EQ(BuildRawInputVariantKey(-3).rfind("camera-native|", 0), 0u);
}

TEST(RawInputVariantKey, NeighbourMethodWritesNoThreshold) {
  ScopedEnvironment env;
  ClearRawInputEnvironment(env);
  env.Set("KESTRINE_XTRANS_DEMOSAIC", "weighted");
  env.Set("KESTRINE_REDUCED_HALF_BAYER_CELLS", "1");
  const std::string key = BuildRawInputVariantKey(3);
  EXPECT_NE(key.find("|xtrans=weighted_neighbor_v1|half_decode=cell2x2_1024_v1|"), std::string::npos) << key;
  EXPECT_EQ(key.find("xtrans_blue_threshold"), std::string::npos);
}

TEST(RawInputVariantKey, CameraConstantsFileIsFingerprinted) {
  ScopedEnvironment env;
  ClearRawInputEnvironment(env);
  const testing::TemporaryFolder scratch("vell-camconst");
  const auto& dir = scratch.path();
  const std::string path = (dir / "camconst.json").string();
  env.Set("KESTRINE_CAMCONST_JSON", path);

  const std::string missing = BuildRawInputVariantKey(8);
  EXPECT_EQ(missing.substr(missing.size() - (path.size() + 18)), "|camconst=" + path + "|missing");
  // Codes 0 and 1 do not look at the file; code 2 does.
  EXPECT_EQ(BuildRawInputVariantKey(1).find("camconst"), std::string::npos);
  EXPECT_NE(BuildRawInputVariantKey(2).find("|camconst=" + path + "|missing"), std::string::npos);

  { std::ofstream(path) << "{}"; }
  const std::string created = BuildRawInputVariantKey(8);
  EXPECT_NE(created, missing);
  EXPECT_NE(created.find("|csz2|cmt"), std::string::npos) << created;
  EXPECT_NE(created.find("|camconst_parser=black_white_matrix_aperture_mask_crop_v5"), std::string::npos);
  EXPECT_EQ(created, BuildRawInputVariantKey(8));  // stable while the file is unchanged

  // Same size and time, other content: only the fingerprint moves.
  const auto stamp = std::filesystem::last_write_time(path);
  // Past the file system's timestamp tick, so that the edit is a new identity.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  { std::ofstream(path) << "[]"; }
  std::filesystem::last_write_time(path, stamp);
  const std::string edited = BuildRawInputVariantKey(8);
  EXPECT_NE(edited, created);
  EXPECT_EQ(edited.substr(0, edited.find("|cph")), created.substr(0, created.find("|cph")));

}

TEST(RawInputOptions, FileNameHelpers) {
  EXPECT_EQ(LowerCaseExtension("/a/b/IMG_1.CR2"), ".cr2");
  EXPECT_EQ(LowerCaseExtension("/a/b/.dng"), "");
  EXPECT_EQ(LowerCaseExtension("/a.b/noext"), "");
}

}  // namespace
}  // namespace vell
