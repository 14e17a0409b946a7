#include "engine/input/camera/builtin_white_levels.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vell {
namespace {

WhiteLevelInputs Bayer(const char* id, unsigned w, unsigned h, float iso, float aperture = 0.0f, int specular = 0) {
  WhiteLevelInputs in;
  in.cameraId = id;
  in.colors = 3;
  in.filters = 0x94949494u;
  in.hasRawImage = true;
  in.rawWidth = w;
  in.rawHeight = h;
  in.iso = iso;
  in.aperture = aperture;
  in.specularWhiteLevel = specular;
  return in;
}

WhiteLevelInputs Packed(const char* id, float iso) {
  WhiteLevelInputs in = Bayer(id, 2736, 1824, iso);
  in.filters = 0;
  in.hasRawImage = false;
  in.hasColor4Image = true;
  return in;
}

WhiteLevelInputs Xtrans(const char* id) {
  WhiteLevelInputs in = Bayer(id, 6384, 4182, 200);
  in.filters = 9;
  return in;
}

TEST(BuiltinWhiteLevels, LibRawDefaultWhite) {
  libraw_colordata_t color;
  std::memset(&color, 0, sizeof(color));
  color.black = 2048;
  color.maximum = 16383;
  EXPECT_EQ(LibRawDefaultWhite(color), (std::array<float, 4>{16383, 16383, 16383, 16383}));
  color.maximum = 2050;
  color.linear_max[0] = 15000;
  color.linear_max[2] = 14000;
  EXPECT_EQ(LibRawDefaultWhite(color), (std::array<float, 4>{15000, 65535, 14000, 65535}));
  color.maximum = 2064;  // black + 16 is not enough
  EXPECT_FLOAT_EQ(LibRawDefaultWhite(color)[0], 15000.0f);
  color.maximum = 2065;
  EXPECT_FLOAT_EQ(LibRawDefaultWhite(color)[1], 2065.0f);
}

TEST(BuiltinWhiteLevels, RulesByCameraIsoApertureAndLayout) {
  struct Case {
    const char* label;
    WhiteLevelInputs in;
    float incoming;
    const char* rule;  // nullptr: none applies
    float white;
  };
  const Case cases[] = {
      {"M3 ISO 200 f/2.8", Bayer("Canon EOS M3", 6096, 4056, 200, 2.8f), 16383, "canon_m3_rt_white_v1", 15000},
      {"M3 ISO 100 f/1.4 capped", Bayer("Canon EOS M3", 6096, 4056, 100, 1.4f), 16383, "canon_m3_rt_white_v1", 16383},
      {"M3 ISO 320 f/2", Bayer("Canon EOS M3", 6096, 4056, 320, 2.0f), 16383, "canon_m3_rt_white_v1", 12600 * 1.03f},
      {"M3 ISO rounded 199.6", Bayer("Canon EOS M3", 6096, 4056, 199.6f), 16383, "canon_m3_rt_white_v1", 15000},
      {"M3 wrong size", Bayer("Canon EOS M3", 6000, 4000, 200), 16383, nullptr, 0},
      {"M3 lower case", Bayer("canon eos m3", 6096, 4056, 200), 16383, nullptr, 0},
      {"750D ISO 3000", Bayer("Canon EOS 750D", 6096, 4056, 3000), 16383, nullptr, 0},
      {"Rebel T6s ISO 25600", Bayer("Canon EOS Rebel T6s", 6096, 4056, 25600), 16383,
       "canon_750d_family_rt_white_v1", 16300},
      {"M6 ISO 160", Bayer("Canon EOS M6", 6288, 4056, 160), 16383, "canon_m5_family_rt_white_v1", 12600},
      {"SL1 ISO 12800", Bayer("Canon EOS Rebel SL1", 5280, 3528, 12800), 16383, "canon_650d_family_rt_white_v1",
       16200},
      {"1300D ISO 125 f/1.8", Bayer("Canon EOS 1300D", 5344, 3516, 125, 1.8f), 16383,
       "canon_1200d_1300d_family_rt_white_v1", 13480 * 1.14f},
      {"5DS R ISO 50", Bayer("Canon EOS 5DS R", 8896, 5920, 50), 16383, "canon_5ds_rt_white_v1", 14650},
      {"M10 ISO 1250", Bayer("Canon EOS M10", 5280, 3528, 1250), 16383, "canon_m10_rt_white_v1", 12300},
      {"M2 maker", Bayer("Canon EOS M2", 5280, 3528, 100, 0, 15092), 16383, "canon_m2_maker_white_v1", 15092},
      {"M2 other specular", Bayer("Canon EOS M2", 5280, 3528, 100, 0, 15000), 16383, nullptr, 0},
      {"1500D maker", Bayer("Canon EOS 1500D", 6096, 4051, 100, 0, 15092), 16383, "canon_1500d_maker_white_v1",
       15092},
      {"M100 maker", Bayer("Canon EOS M100", 6288, 4056, 100, 0, 10749), 16383, "canon_m100_maker_white_v1", 10749},
      {"3000D maker", Bayer("Canon EOS 3000D", 5344, 3516, 100, 0, 12279), 16383, "canon_3000d_maker_white_v1",
       12279},
      {"7D2 packed", Packed("Canon EOS 7D Mark II", 100), 16383, "canon_7d2_packed_iso100_rt_white_v1", 13500},
      {"7D2 packed ISO 200", Packed("Canon EOS 7D Mark II", 200), 16383, nullptr, 0},
      {"6D packed", Packed("Canon EOS 6D", 100), 16383, "canon_6d_packed_iso100_rt_white_v1", 15180},
      {"5DS packed", Packed("Canon EOS 5DS", 100), 16383, "canon_5ds_packed_iso100_rt_white_v1", 14650},
      {"70D Bayer ISO 100", Bayer("Canon EOS 70D", 5568, 3708, 100), 16383, "canon_70d_bayer_iso100_rt_white_v1",
       13480},
      {"70D Bayer ISO 800", Bayer("Canon EOS 70D", 5568, 3708, 800), 16383, nullptr, 0},
      {"70D sRAW ISO 800", Packed("Canon EOS 70D", 800), 16383, "canon_70d_sraw_white_v1", 13480},
      {"E-M10 III", Bayer("OLYMPUS E-M10 Mark III", 4640, 3472, 6400), 4095, "olympus_em10iii_rt_white_v1", 4080},
      {"645Z ISO 100", Bayer("PENTAX 645Z", 8384, 6208, 100), 16383, "pentax_645z_rt_white_v1", 16310},
      {"K-70 ISO 100", Bayer("Pentax K-70", 6080, 4064, 100), 16383, "pentax_k70_rt_white_v1", 16300},
      {"K-70 ISO 200", Bayer("Pentax K-70", 6080, 4064, 200), 16383, nullptr, 0},
      {"Fujifilm X-Trans 16383", Xtrans("FUJIFILM X-T3"), 16383, "fuji_xtrans_14bit_v1", 16100},
      {"Fujifilm X-Trans 15000", Xtrans("Fujifilm X-T3"), 15000, nullptr, 0},
      {"Fujifilm Bayer", Bayer("FUJIFILM GFX 50S", 8280, 6208, 100), 16383, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::array<float, 4> incoming{};
    incoming.fill(c.incoming);
    const auto rule = FindBuiltinWhiteLevel(c.in, incoming);
    ASSERT_EQ(rule.has_value(), c.rule != nullptr);
    if (!rule) continue;
    EXPECT_STREQ(rule->ruleId, c.rule);
    EXPECT_FLOAT_EQ(rule->value, c.white);
  }
}

}  // namespace
}  // namespace vell
