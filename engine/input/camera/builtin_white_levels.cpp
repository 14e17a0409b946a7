#include "engine/input/camera/builtin_white_levels.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include <libraw/libraw.h>

#include "engine/input/mosaic/raw_mosaic_helpers.h"

namespace vell {
namespace {

using ApertureTable = std::vector<std::pair<float, float>>;

struct ApertureTables {
  ApertureTable t1, t2, t3, t4, t5, t6;
};

const ApertureTables& Tables() {
  static const ApertureTables tables = [] {
    ApertureTables t;
    t.t1 = {{1.4f, 1.2f}, {1.6f, 1.08f}, {1.8f, 1.055f}, {2.0f, 1.03f}, {2.2f, 1.025f},
            {2.5f, 1.02f}, {2.8f, 1.0f}, {3.2f, 1.0f}, {3.5f, 1.0f}};
    t.t2 = {{1.4f, 1.2f}, {1.6f, 1.1f}, {1.8f, 1.05f}, {2.0f, 1.03f}, {2.2f, 1.015f},
            {2.5f, 1.007f}, {2.8f, 1.007f}, {3.2f, 1.0f}, {3.5f, 1.0f}};
    t.t3 = {{1.4f, 1.2f}, {1.6f, 1.08f}, {1.8f, 1.06f}, {2.0f, 1.04f}, {2.2f, 1.02f},
            {2.5f, 1.01f}, {2.8f, 1.0f}, {3.2f, 1.0f}, {3.5f, 1.0f}};
    t.t4 = t.t1;
    t.t4.pop_back();
    t.t5 = {{1.4f, 1.29f}, {1.6f, 1.19f}, {1.8f, 1.14f}, {2.0f, 1.09f},
            {2.2f, 1.06f}, {2.5f, 1.05f}, {2.8f, 1.03f}, {3.2f, 1.0f}};
    t.t6 = {{1.4f, 1.15f}, {1.6f, 1.07f}, {1.8f, 1.04f}, {2.0f, 1.025f}, {2.2f, 1.013f},
            {2.5f, 1.008f}, {2.8f, 1.003f}, {3.2f, 1.001f}, {3.5f, 1.0f}};
    return t;
  }();
  return tables;
}

struct IsoGroup {
  std::initializer_list<long> isos;
  float white;
};
using IsoTable = std::initializer_list<IsoGroup>;

const IsoTable kM3 = {{{100, 125, 160}, 16300},
                      {{200, 250, 400, 500, 800, 1000, 1600, 2000, 3200, 4000}, 15000},
                      {{320, 640, 1250, 2500, 5000, 10000}, 12600},
                      {{6400, 8000, 12800, 25600}, 16200}};
const IsoTable k750D = {{{100, 125}, 13300},
                        {{160, 320, 640, 1250, 2500, 5000}, 12500},
                        {{200, 250, 400, 500, 800, 1000, 1600, 2000, 3200, 4000}, 15200},
                        {{6400, 8000, 10000, 12800, 16000, 20000}, 15100},
                        {{25600}, 16300}};
const IsoTable kM5 = {{{100, 125, 200, 250}, 15600},
                      {{160}, 12600},
                      {{320}, 13100},
                      {{400, 500, 800, 1000, 1600, 2000, 3200, 4000, 6400}, 16100},
                      {{640, 1250}, 13200},
                      {{2500, 5000, 10000}, 13000},
                      {{8000, 12800, 16000, 25600}, 16000}};
const IsoTable k650D = {{{100, 125}, 13480},
                        {{160, 320, 640, 1250, 2500, 5000, 10000}, 12550},
                        {{200, 250, 400, 500, 800, 1000, 1600, 2000, 3200, 4000, 6400, 8000}, 15200},
                        {{12800, 25600}, 16200}};
const IsoTable k1200D = {{{100, 125}, 13480},
                         {{160, 320, 640, 1250, 2500, 5000, 10000}, 12550},
                         {{200, 250, 400, 500, 800, 1000, 1600, 2000, 3200, 4000, 6400, 8000, 12800}, 15200}};
const IsoTable k5DS = {
    {{50, 100}, 14650},
    {{125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000, 2500, 5000}, 15280},
    {{3200, 4000, 6400, 8000, 10000, 12800, 16000, 20000, 25600}, 15100}};
const IsoTable kM10 = {{{100, 125, 160, 320, 500, 2000, 4000, 6400}, 16300},
                       {{200}, 12900},
                       {{250}, 14100},
                       {{800}, 13400},
                       {{1000}, 14900},
                       {{1250}, 12300},
                       {{1600}, 15200},
                       {{2500}, 12200},
                       {{3200}, 15000},
                       {{5000}, 12800},
                       {{12800, 25600}, 16200}};

std::optional<float> LookupIso(const IsoTable& table, long iso) {
  for (const IsoGroup& group : table) {
    if (std::find(group.isos.begin(), group.isos.end(), iso) != group.isos.end()) return group.white;
  }
  return std::nullopt;
}

bool IdIn(const std::string& id, std::initializer_list<const char*> ids) {
  for (const char* candidate : ids) {
    if (id == candidate) return true;
  }
  return false;
}

long RoundedIso(float iso) {
  if (!std::isfinite(iso)) return -1;
  const double rounded = std::round(static_cast<double>(iso));  // halves away from zero
  if (rounded > 1e9 || rounded < -1e9) return -1;
  return static_cast<long>(rounded);
}

}  // namespace

std::array<float, 4> LibRawDefaultWhite(const libraw_colordata_t& color) {
  std::array<float, 4> white{};
  if (color.maximum > color.black + 16u) {
    white.fill(static_cast<float>(color.maximum));
    return white;
  }
  for (int c = 0; c < 4; ++c) {
    white[c] = color.linear_max[c] == 0 ? 65535.0f : static_cast<float>(color.linear_max[c]);
  }
  return white;
}

std::optional<BuiltinWhiteLevel> FindBuiltinWhiteLevel(const WhiteLevelInputs& in,
                                                       const std::array<float, 4>& values) {
  const bool bayerRaw = in.colors == 3 && in.filters != 0 && in.hasRawImage;
  const bool packedOnly = in.colors == 3 && in.filters == 0 && !in.hasRawImage && in.hasColor4Image;
  const bool xtrans = in.filters == 9;
  const long iso = RoundedIso(in.iso);
  auto size = [&in](unsigned w, unsigned h) { return in.rawWidth == w && in.rawHeight == h; };
  const ApertureTables& t = Tables();

  struct TableRule {
    const char* id;
    std::initializer_list<const char*> cameras;
    unsigned w, h;
    const IsoTable* isoTable;
    const ApertureTable* aperture;
  };
  const TableRule tableRules[] = {
      {"canon_m3_rt_white_v1", {"Canon EOS M3"}, 6096, 4056, &kM3, &t.t1},
      {"canon_750d_family_rt_white_v1",
       {"Canon EOS 750D", "Canon EOS 760D", "Canon EOS 8000D", "Canon EOS Kiss X8i", "Canon EOS Rebel T6i",
        "Canon EOS Rebel T6s"},
       6096, 4056, &k750D, &t.t2},
      {"canon_m5_family_rt_white_v1", {"Canon EOS M5", "Canon EOS M6"}, 6288, 4056, &kM5, &t.t3},
      {"canon_650d_family_rt_white_v1",
       {"Canon EOS 650D", "Canon EOS 700D", "Canon EOS 100D", "Canon EOS Kiss X6i", "Canon EOS Kiss X7i",
        "Canon EOS Kiss X7", "Canon EOS Rebel T4i", "Canon EOS Rebel T5i", "Canon EOS Rebel SL1"},
       5280, 3528, &k650D, &t.t4},
      {"canon_1200d_1300d_family_rt_white_v1",
       {"Canon EOS 600D", "Canon EOS 1200D", "Canon EOS 1300D", "Canon EOS Kiss X5", "Canon EOS Kiss X70",
        "Canon EOS Kiss X80", "Canon EOS Rebel T3i", "Canon EOS Rebel T5", "Canon EOS Rebel T6"},
       5344, 3516, &k1200D, &t.t5},
      {"canon_5ds_rt_white_v1", {"Canon EOS 5DS", "Canon EOS 5DS R"}, 8896, 5920, &k5DS, &t.t6},
      {"canon_m10_rt_white_v1", {"Canon EOS M10"}, 5280, 3528, &kM10, &t.t1},
  };
  for (const TableRule& rule : tableRules) {
    if (!bayerRaw || !size(rule.w, rule.h) || !IdIn(in.cameraId, rule.cameras)) continue;
    const std::optional<float> white = LookupIso(*rule.isoTable, iso);
    if (!white) continue;
    const float scale = ApertureScale(*rule.aperture, in.aperture);
    const float value = scale <= 1.0f ? *white : std::min(*white * scale, 16383.0f);
    return BuiltinWhiteLevel{value, rule.id};
  }

  struct MakerRule {
    const char* id;
    const char* camera;
    unsigned w, h;
    int specular;
  };
  const MakerRule makerRules[] = {
      {"canon_m2_maker_white_v1", "Canon EOS M2", 5280, 3528, 15092},
      {"canon_1500d_maker_white_v1", "Canon EOS 1500D", 6096, 4051, 15092},
      {"canon_m100_maker_white_v1", "Canon EOS M100", 6288, 4056, 10749},
      {"canon_3000d_maker_white_v1", "Canon EOS 3000D", 5344, 3516, 12279},
  };
  for (const MakerRule& rule : makerRules) {
    if (bayerRaw && size(rule.w, rule.h) && in.cameraId == rule.camera && in.specularWhiteLevel == rule.specular) {
      return BuiltinWhiteLevel{static_cast<float>(rule.specular), rule.id};
    }
  }

  if (packedOnly && iso == 100) {
    if (in.cameraId == "Canon EOS 7D Mark II") return BuiltinWhiteLevel{13500, "canon_7d2_packed_iso100_rt_white_v1"};
    if (in.cameraId == "Canon EOS 6D") return BuiltinWhiteLevel{15180, "canon_6d_packed_iso100_rt_white_v1"};
    if (IdIn(in.cameraId, {"Canon EOS 5DS", "Canon EOS 5DS R"})) {
      return BuiltinWhiteLevel{14650, "canon_5ds_packed_iso100_rt_white_v1"};
    }
  }
  if (in.cameraId == "Canon EOS 70D") {
    if (bayerRaw && size(5568, 3708) && iso == 100) return BuiltinWhiteLevel{13480, "canon_70d_bayer_iso100_rt_white_v1"};
    if (packedOnly) return BuiltinWhiteLevel{13480, "canon_70d_sraw_white_v1"};
  }
  if (bayerRaw && size(4640, 3472) && IdIn(in.cameraId, {"OLYMPUS E-M10 Mark III", "Olympus E-M10 Mark III"})) {
    return BuiltinWhiteLevel{4080, "olympus_em10iii_rt_white_v1"};
  }
  if (bayerRaw && size(8384, 6208) && iso == 100 && IdIn(in.cameraId, {"Pentax 645Z", "PENTAX 645Z"})) {
    return BuiltinWhiteLevel{16310, "pentax_645z_rt_white_v1"};
  }
  if (bayerRaw && size(6080, 4064) && iso == 100 && IdIn(in.cameraId, {"Pentax K-70", "PENTAX K-70"})) {
    return BuiltinWhiteLevel{16300, "pentax_k70_rt_white_v1"};
  }
  if (xtrans && (in.cameraId.find("FUJIFILM") != std::string::npos ||
                 in.cameraId.find("Fujifilm") != std::string::npos)) {
    const float largest = *std::max_element(values.begin(), values.end());
    if (largest >= 16300.0f && largest <= 16400.0f) return BuiltinWhiteLevel{16100, "fuji_xtrans_14bit_v1"};
  }
  return std::nullopt;
}

WhiteLevelInputs WhiteLevelInputsFrom(const LibRaw& raw) {
  const libraw_data_t& d = raw.imgdata;
  WhiteLevelInputs in;
  in.cameraId = std::string(d.idata.make) + " " + d.idata.model;
  in.colors = d.idata.colors;
  in.filters = d.idata.filters;
  in.hasRawImage = d.rawdata.raw_image != nullptr;
  in.hasColor4Image = d.rawdata.color4_image != nullptr;
  in.rawWidth = d.sizes.raw_width;
  in.rawHeight = d.sizes.raw_height;
  in.iso = d.other.iso_speed;
  in.aperture = d.other.aperture;
  in.specularWhiteLevel = d.makernotes.canon.SpecularWhiteLevel;
  return in;
}

void ApplyBuiltinWhiteLevels(const LibRaw& raw, std::array<float, 4>* values, std::string* ruleId) {
  if (values == nullptr) return;
  const std::optional<BuiltinWhiteLevel> rule = FindBuiltinWhiteLevel(WhiteLevelInputsFrom(raw), *values);
  if (!rule) return;
  values->fill(rule->value);
  if (ruleId != nullptr) *ruleId = rule->ruleId;
}

}  // namespace vell
