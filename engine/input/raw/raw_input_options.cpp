#include "engine/input/raw/raw_input_options.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "engine/input/identity/file_fingerprint_memo.h"
#include "engine/input/mosaic/xtrans_demosaic_options.h"
#include "foundation/environment_switches.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

// Identity of the per-camera overrides built into the decoder; changes
// whenever those overrides change.
constexpr const char* kBuiltinCameraConstantsTag =
    "|builtin_camconst=leica_sl2_sony_packed_hints_v11|sensor_hints=fuji_xtrans_white_v1_canon70d_sraw_white_v1_"
    "canon_m3_750d_m5_m10_650d_1200d_1300d_5ds_rt_white_v1_canon_m2_1500d_m100_3000d_maker_white_v1_olympus_"
    "em10iii_white_v1_canon7d2_6d_5ds_packed_white_v1_pentax645z_k70_rt_white_v1_sony9m3_rt_crop_matrix_v1_"
    "canon_r3_rt_crop_matrix_v1_canon70d_bayer_iso100_rt_white_v1_sony_a1m2_rt_crop_table_v1";

constexpr const char* kCameraConstantsParserTag = "|camconst_parser=black_white_matrix_aperture_mask_crop_v5";

constexpr const char* kIdentityBases[] = {
    "camera-native",
    "libraw-camera",
    "sensor-clean|scale=black_white_v3",
    "sensor-native|rt_scale=metadata_wb_pentax_k3iii_auto_v10|rgb_fallback=libraw_camera_rgb_v1",
    "rt-camera-wb|rt_scale=metadata_wb_pentax_k3iii_auto_v10|rt_wb=camera_v4|rgb_fallback=libraw_camera_rgb_v1",
    "rt-rec2020-matrix|rt_scale=metadata_wb_pentax_k3iii_auto_v10|rt_matrix=rec2020_v10|rgb_fallback=libraw_"
    "camera_rgb_v1",
    "rt-rec2020|rt_scale=metadata_wb_pentax_k3iii_auto_v10|rt_wb=rec2020_v5|rgb_fallback=libraw_camera_rgb_v1",
    "cmos-ap0|rt_scale=metadata_wb_pentax_k3iii_auto_v10|metadata_wb=libraw_v1|matrix=ap0_v8|rgb_fallback="
    "libraw_camera_rgb_v6",
    "cmos-rec2020|rt_scale=metadata_wb_pentax_k3iii_auto_v10|metadata_wb=libraw_v1|matrix=rec2020_from_ap0_"
    "basis_v1|rgb_fallback=libraw_camera_rgb_v6",
    "cmos-xyz-d50|rt_scale=metadata_wb_pentax_k3iii_auto_v10|metadata_wb=libraw_v1|matrix=xyz_d50_v7|rgb_"
    "fallback=libraw_camera_rgb_v6",
    "cmos-camera-rgb|rt_scale=metadata_wb_pentax_k3iii_auto_v10|metadata_wb=libraw_v1|camera_rgb_v1|rgb_"
    "fallback=libraw_camera_rgb_v6",
};

std::string_view SkipLeadingBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  return text.substr(i);
}

// Integer from the start of text as strtol reads it; empty when nothing was
// consumed or the value does not fit 64 bits.
std::optional<std::int64_t> ParseLeadingInteger(const std::string& text) {
  std::string_view rest = SkipLeadingBlanks(text);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, 10);
  if (end == rest.data() || ec != std::errc()) return std::nullopt;
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

void AppendCameraConstantsFilePart(std::string& key, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    key += "|camconst=" + path + "|missing";
    return;
  }
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) {
    key += "|camconst=" + path + "|stat_error";
    return;
  }
  const auto sinceEpoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  key += "|camconst=" + path;
  key += "|csz" + FormatUnsigned(static_cast<std::uint64_t>(size));
  key += "|cmt" + FormatInteger(seconds);
  key += "|cph" + FormatHex(MemoisedFileFingerprint(path), 16);
  key += kCameraConstantsParserTag;
}

}  // namespace

bool EnvSwitch(const char* name) { return EnvSwitchOn(name); }

std::string LowerCaseExtension(const std::string& path) {
  return AsciiLower(std::filesystem::path(path).extension().string());
}

std::int32_t RawInputColorSpaceFromEnv() {
  const std::string v = EnvLowerText("KESTRINE_RAW_INPUT");
  if (v == "camera-native") return kRawColorSpaceCameraNative;
  if (v == "libraw-camera") return kRawColorSpaceLibRawCamera;
  if (v == "sensor-clean") return kRawColorSpaceSensorClean;
  if (v == "sensor-native") return kRawColorSpaceSensorNative;
  if (v == "rt-camera-wb") return kRawColorSpaceRtCameraWb;
  if (v == "rt-rec2020-matrix") return kRawColorSpaceRtRec2020Matrix;
  if (v == "rt-rec2020") return kRawColorSpaceRtRec2020;
  if (v == "cmos-ap0" || v == "cmos-aces2065-ap0" || v == "cmos-prophoto" || v == "cmos-prophoto-rgb") {
    return kRawColorSpaceCmosAp0;
  }
  if (v == "cmos-xyz" || v == "cmos-xyz-d50" || v == "cmos-xyzd50") return kRawColorSpaceCmosXyzD50;
  return kRawColorSpaceCmosRec2020;
}

std::string BayerDemosaicMethodFromEnv() {
  const std::string v = EnvLowerText("KESTRINE_BAYER_DEMOSAIC");
  if (v == "ea" || v == "edge-aware" || v == "edge_aware" || v == "opencv-ea" || v == "opencv_edge_aware") {
    return "opencv_edge_aware_v1";
  }
  if (v == "vng" || v == "opencv-vng" || v == "opencv_vng") return "opencv_vng_v1";
  if (v == "libraw" || v == "libraw-linear" || v == "libraw_linear") return "libraw_camera_rgb_linear_v1";
  if (v == "libraw-vng" || v == "libraw_vng") return "libraw_camera_rgb_vng_v1";
  if (v == "libraw-ahd" || v == "libraw_ahd") return "libraw_camera_rgb_ahd_v1";
  if (v == "libraw-dht" || v == "libraw_dht") return "libraw_camera_rgb_dht_v1";
  return "opencv_bilinear_v1";
}

bool LibRawHalfRequested() { return EnvSwitchOn("KESTRINE_LIBRAW_HALF"); }

bool ReducedHalfBayerCellsRequested() { return EnvSwitchOn("KESTRINE_REDUCED_HALF_BAYER_CELLS"); }

std::optional<std::int32_t> PhaseOneLibRawUserQualFromEnv() {
  const auto text = EnvValue("KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL");
  if (!text || text->empty()) return std::nullopt;
  const auto value = ParseLeadingInteger(*text);
  if (!value || *value < 0 || *value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

bool CcmBypassRequested() { return EnvSwitchOn("KESTRINE_BYPASS_KESTRINE_CCM"); }

bool IsPostCcmMinFloorEnabled() { return EnvSwitchOn("KESTRINE_POST_CCM_MIN_FLOOR"); }

float PostCcmMinFloorEpsFromEnv() {
  constexpr float kDefault = 0.008f;
  const auto text = EnvValue("KESTRINE_POST_CCM_MIN_FLOOR_EPS");
  if (!text || text->empty()) return kDefault;
  const float f = ParseLeadingFloat(text->c_str(), kDefault);
  return f > 0.0f ? f : kDefault;
}

std::string RawInputVariantIdentityBase(std::int32_t code) {
  if (!IsKnownRawColorSpace(code)) code = kRawColorSpaceCameraNative;
  return kIdentityBases[code];
}

std::string BuildRawInputVariantKey(std::int32_t code) {
  if (!IsKnownRawColorSpace(code)) code = kRawColorSpaceCameraNative;
  const bool processed = IsProcessedSensorColorSpace(code);
  std::string key = RawInputVariantIdentityBase(code);

  if (processed) {
    const std::string method = XTransDemosaicMethodFromEnv();
    std::string xtrans = method;
    if (method == "weighted_guided_blue_adaptive_v1") {
      xtrans += "|xtrans_blue_threshold=" + FormatGeneral(static_cast<double>(XTransGuidedBlueThresholdFromEnv()), 6);
      xtrans += "|xtrans_blue_low_threshold=" +
                FormatGeneral(static_cast<double>(XTransAdaptiveBlueLowThresholdFromEnv()), 6);
      xtrans += "|xtrans_blue_contrast=" + FormatGeneral(static_cast<double>(XTransAdaptiveBlueContrastFromEnv()), 6);
    } else if (method == "weighted_guided_blue_v1") {
      xtrans += "|xtrans_blue_threshold=" + FormatGeneral(static_cast<double>(XTransGuidedBlueThresholdFromEnv()), 6);
    }
    key += "|xtrans=" + xtrans;

    const std::string bayer = BayerDemosaicMethodFromEnv();
    if (bayer != "opencv_bilinear_v1") key += "|bayer=" + bayer;

    if (LibRawHalfRequested()) {
      key += "|half_decode=libraw_half_v1";
    } else if (ReducedHalfBayerCellsRequested()) {
      key += "|half_decode=cell2x2_1024_v1";
    } else {
      key += "|half_decode=demosaic_resize_v1";
    }

    key += "|phase_one=libraw_corrected_bayer_v6";
    if (const auto qual = PhaseOneLibRawUserQualFromEnv()) {
      key += "|phase_one_libraw_user_qual=" + FormatInteger(*qual);
    }
  }

  if (CcmBypassRequested()) key += "|kestrine_ccm=bypass_v1";
  if (IsPostCcmMinFloorEnabled()) {
    key += "|post_ccm_min_floor=" + FormatGeneral(static_cast<double>(PostCcmMinFloorEpsFromEnv()), 6);
    key += "|post_ccm_floor_stat=p0005_v1";
  }

  if (processed) {
    if (EnvSwitch("KESTRINE_RAW_CONTENT_AUTO_WB")) key += "|content_auto_wb=rt_final_wb_diag_v2";
    key += kBuiltinCameraConstantsTag;
  }

  if (IsSensorDevelopedColorSpace(code)) {
    const auto path = EnvValue("KESTRINE_CAMCONST_JSON");
    if (path && !path->empty()) AppendCameraConstantsFilePart(key, *path);
  }
  return key;
}

}  // namespace vell
