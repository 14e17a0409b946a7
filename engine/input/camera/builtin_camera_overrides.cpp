#include "engine/input/camera/builtin_camera_overrides.h"

#include <initializer_list>
#include <optional>

namespace vell {
namespace {

using Matrix = std::array<float, 9>;
using Crop = std::array<std::int32_t, 4>;

constexpr Matrix kLeicaSl2{12312, -5440, -1307, -6408, 15499, 824, -1075, 1676, 7220};
constexpr Matrix kSonyIlce1m2{10279, -3899, -1462, -7108, 16980, -168, -168, 544, 6116};
constexpr Matrix kSonyRx1rm3{9034, -3489, -777, -4004, 11841, 2448, -484, 1351, 5552};
constexpr Matrix kSonyIlce9m3{9811, -3908, -752, -3704, 11577, 2417, -73, 950, 5980};
constexpr Matrix kCanonR3{9423, -2839, -1195, -4532, 12377, 2415, -483, 1374, 5276};
constexpr Matrix kPanasonicGx880{7610, -2781, -576, -4614, 12195, 2733, -1375, 2393, 6490};
constexpr Matrix kOlympusEm10iii{8380, -2630, -639, -2887, 10725, 2496, -628, 1427, 5437};
constexpr Matrix kPentax645z{9519, -3591, -664, -4074, 11725, 2671, -624, 1501, 6653};
constexpr Matrix kPentaxK70{8766, -3149, -747, -3976, 11943, 2292, -517, 1259, 5552};

struct Override {
  const Matrix* matrix = nullptr;
  const char* matrixId = nullptr;
  std::optional<Crop> crop;
  const char* cropId = nullptr;
  std::optional<Crop> maskedArea;
  const char* maskedAreaId = nullptr;
  std::optional<float> black;
  const char* blackId = nullptr;
};

bool IdIn(const std::string& id, std::initializer_list<const char*> ids) {
  for (const char* candidate : ids) {
    if (id == candidate) return true;
  }
  return false;
}

void AppendId(std::string& applied, const char* id) {
  if (!applied.empty()) applied += ',';
  applied += id;
}

std::optional<Override> FindOverride(const std::string& id, unsigned w, unsigned h) {
  auto size = [w, h](unsigned width, unsigned height) { return w == width && h == height; };
  Override o;
  if (id == "Leica SL2") {
    o.matrix = &kLeicaSl2;
    o.matrixId = "leica_sl2_dcraw_matrix_v1";
    return o;
  }
  if (IdIn(id, {"SONY ILCE-1M2", "Sony ILCE-1M2"})) {
    o.matrix = &kSonyIlce1m2;
    o.matrixId = "sony_ilce_1m2_dcraw_matrix_v1";
    if (size(8704, 6144)) {
      o.crop = Crop{0, 0, 8664, 5784};
      o.cropId = "sony_ilce_1m2_lossless_l_raw_crop_v1";
    } else if (size(6144, 4096)) {
      o.crop = Crop{0, 0, 5640, 3768};
      o.cropId = "sony_ilce_1m2_lossless_apsc_raw_crop_v1";
    } else if (size(5632, 4096)) {
      o.crop = Crop{0, 0, 5628, 3756};
      o.cropId = "sony_ilce_1m2_lossless_m_raw_crop_v1";
    } else if (size(4608, 3072)) {
      o.crop = Crop{0, 0, 4332, 2892};
      o.cropId = "sony_ilce_1m2_lossless_s_raw_crop_v1";
    }
    return o;
  }
  if (IdIn(id, {"SONY DSC-RX1RM3", "Sony DSC-RX1RM3"})) {
    o.matrix = &kSonyRx1rm3;
    o.matrixId = "sony_dsc_rx1rm3_dcraw_matrix_v1";
    return o;
  }
  if (IdIn(id, {"SONY ILCE-9M3", "Sony ILCE-9M3"}) && (size(6048, 4020) || size(6144, 4096))) {
    o.matrix = &kSonyIlce9m3;
    o.matrixId = "sony_ilce_9m3_dcraw_matrix_v1";
    o.crop = Crop{8, 8, 6008, 4008};
    o.cropId = "sony_ilce_9m3_rt_raw_crop_v1";
    return o;
  }
  if (id == "Canon EOS R3" && size(6192, 4152)) {
    o.matrix = &kCanonR3;
    o.matrixId = "canon_r3_dcraw_matrix_v1";
    o.crop = Crop{160, 120, 6024, 4024};
    o.cropId = "canon_r3_rt_raw_crop_v1";
    return o;
  }
  if (IdIn(id, {"Canon EOS 5DS", "Canon EOS 5DS R"}) && size(8896, 5920)) {
    o.crop = Crop{192, 96, 8696, 5800};
    o.cropId = "canon_5ds_rt_raw_crop_v1";
    o.maskedArea = Crop{100, 40, 5892, 158};
    o.maskedAreaId = "canon_5ds_rt_masked_area_v1";
    return o;
  }
  if (IdIn(id, {"PANASONIC DC-GX880", "Panasonic DC-GX880", "Panasonic DC-GF10"}) && size(4816, 3464)) {
    o.matrix = &kPanasonicGx880;
    o.matrixId = "panasonic_gx880_dcraw_matrix_v1";
    o.crop = Crop{0, 0, 4600, 0};
    o.cropId = "panasonic_gx880_rt_raw_crop_v1";
    o.black = 15.0f;
    o.blackId = "panasonic_gx880_rt_black_v1";
    return o;
  }
  if (IdIn(id, {"OLYMPUS E-M10 Mark III", "Olympus E-M10 Mark III"}) && size(4640, 3472)) {
    o.matrix = &kOlympusEm10iii;
    o.matrixId = "olympus_em10iii_dcraw_matrix_v1";
    o.crop = Crop{0, 0, 4624, 3472};
    o.cropId = "olympus_em10iii_rt_raw_crop_v1";
    return o;
  }
  if (IdIn(id, {"Pentax 645Z", "PENTAX 645Z"}) && size(8384, 6208)) {
    o.matrix = &kPentax645z;
    o.matrixId = "pentax_645z_dcraw_matrix_v1";
    o.crop = Crop{48, 0, 8276, 6208};
    o.cropId = "pentax_645z_rt_raw_crop_v1";
    return o;
  }
  if (IdIn(id, {"Pentax K-70", "PENTAX K-70"}) && size(6080, 4064)) {
    o.matrix = &kPentaxK70;
    o.matrixId = "pentax_k70_dcraw_matrix_v1";
    o.crop = Crop{58, 28, 6022, 4020};
    o.cropId = "pentax_k70_rt_raw_crop_v1";
    return o;
  }
  return std::nullopt;
}

}  // namespace

bool SetOverrideMatrix(CameraConstants& constants, const std::array<float, 9>& matrix, const char* id,
                       std::string& applied) {
  if (constants.hasColorMatrix) return false;
  constants.matched = true;
  constants.hasColorMatrix = true;
  constants.colorMatrix = matrix;
  AppendId(applied, id);
  return true;
}

bool SetOverrideRawCrop(CameraConstants& constants, const std::array<std::int32_t, 4>& crop, const char* id,
                        std::string& applied) {
  if (constants.hasRawCrop) return false;
  constants.matched = true;
  constants.hasRawCrop = true;
  constants.rawCrop = crop;
  AppendId(applied, id);
  return true;
}

bool SetOverrideBlack(CameraConstants& constants, float black, const char* id, std::string& applied) {
  if (constants.black.present) return false;
  constants.matched = true;
  constants.black.present = true;
  constants.black.offsetEncoded = false;
  constants.black.values = {black, black, black, black};
  AppendId(applied, id);
  return true;
}

bool ApplyBuiltinCameraOverrides(const std::string& cameraId, unsigned rawWidth, unsigned rawHeight,
                                 CameraConstants* constants, std::string* appliedIds) {
  if (constants == nullptr) return false;
  const std::optional<Override> row = FindOverride(cameraId, rawWidth, rawHeight);
  if (!row) return false;
  std::string applied;
  bool any = false;
  if (row->matrix) any |= SetOverrideMatrix(*constants, *row->matrix, row->matrixId, applied);
  if (row->crop) any |= SetOverrideRawCrop(*constants, *row->crop, row->cropId, applied);
  if (row->maskedArea && constants->maskedAreas.empty()) {
    constants->matched = true;
    constants->maskedAreas.push_back(*row->maskedArea);
    AppendId(applied, row->maskedAreaId);
    any = true;
  }
  if (row->black) any |= SetOverrideBlack(*constants, *row->black, row->blackId, applied);
  if (any && appliedIds != nullptr) *appliedIds = applied;
  return any;
}

}  // namespace vell
