#include "engine/film/apply/paired_density_codes.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

// Origin 0.2 and span 0.6 on every channel, unit slopes, base 0 and gray
// 0.5: code = 95 + 700 x with x = (d - 0.2) / 0.6.
PairedDensityAdxParams Block() {
  PairedDensityAdxParams b{};
  for (int c = 0; c < 3; ++c) {
    b[c] = 0.2f;
    b[3 + c] = 0.6f;
    b[6 + c] = 1.0f;
  }
  b[16] = 0.5f;
  b[17] = 1.0f;
  return b;
}

TEST(PairedDensityCodes, BaseAndGrayLevelsLandOnCodes95And445) {
  PairedDensityAdxParams b = Block();
  b[15] = 0.1f;  // base at x = 0.1 (density 0.26), gray at 0.5 (density 0.5): w = 875
  const std::array<float, 3> base = MapPairedDensityToCodes(b, 0.26f, 0.26f, 0.26f);
  const std::array<float, 3> gray = MapPairedDensityToCodes(b, 0.5f, 0.5f, 0.5f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(base[c], 95.0f, 1e-3f) << c;
    EXPECT_NEAR(gray[c], 445.0f, 1e-3f) << c;
  }
}

TEST(PairedDensityCodes, BendInsideTheUnitRangeLinearBeyond) {
  PairedDensityAdxParams b = Block();
  b[12] = 0.5f;  // red bend
  // x = 0.5: 0.5 (1 + 0.25) = 0.625; x = 2: 1.5 + 1 * (1 + 1) = 3.5; x = -1:
  // 0 + (-1) * 1 = -1.
  const struct {
    float x, mapped;
  } cases[] = {{0.5f, 0.625f}, {2.0f, 3.5f}, {-1.0f, -1.0f}};
  for (const auto& c : cases) {
    const float d = 0.2f + 0.6f * c.x;
    // Green at base (x = 0): z = 0, no correction, no remap shift.
    const std::array<float, 3> codes = MapPairedDensityToCodes(b, d, 0.2f, 0.2f);
    EXPECT_NEAR(codes[0], 95.0f + 700.0f * c.mapped, 2e-3f) << c.x;
    EXPECT_NEAR(codes[1], 95.0f, 1e-4f);
  }
}

TEST(PairedDensityCodes, GreenRemapShiftAndNeutralCorrection) {
  PairedDensityAdxParams b = Block();
  b[17] = 0.5f;  // remap scale
  b[18] = 0.1f;  // remap offset: s = x_G - (0.5 x_G + 0.1)
  b[19] = 10.0f;   // red linear correction
  b[20] = 100.0f;  // blue linear correction, beyond the 55 limit at z = 1
  b[22] = -20.0f;  // blue quadratic
  // Green at gray (x_G = 0.5): z = 1, s = 0.5 - 0.35 = 0.15.
  const std::array<float, 3> codes = MapPairedDensityToCodes(b, 0.5f, 0.5f, 0.5f);
  EXPECT_NEAR(codes[1], 445.0f, 1e-3f);
  EXPECT_NEAR(codes[0], 95.0f + (0.5f + 0.15f) * 700.0f - 10.0f, 2e-3f);
  EXPECT_NEAR(codes[2], 95.0f + (0.5f + 0.15f) * 700.0f - 55.0f, 2e-3f);
  // Green at x = 1.5 gives z = 3, held at 1.8: red loses 18.
  const std::array<float, 3> high = MapPairedDensityToCodes(b, 0.2f, 0.2f + 0.6f * 1.5f, 0.2f);
  EXPECT_NEAR(high[0], 95.0f + (0.0f + (1.5f - (0.75f + 0.1f))) * 700.0f - 18.0f, 2e-3f);
}

TEST(PairedDensityCodes, NeutralRecordIsNotAValidBlock) {
  const PairedDensityAdxParams neutral = NeutralPairedDensityParams();
  for (std::size_t i = 0; i < neutral.size(); ++i) {
    const bool one = (i >= 6 && i <= 8) || i == 17;
    EXPECT_EQ(neutral[i], one ? 1.0f : 0.0f) << i;
  }
  EXPECT_FALSE(IsFiniteFilmApplyParams(neutral));
}

// Green origin 0.2 and span 1: base level 0.1 is transmittance 10^-0.3,
// gray level 0.5 is 10^-0.7. Offset corrections differ from the block's.
PairedDensityAdxParams OffsetBlock() {
  PairedDensityAdxParams b = Block();
  b[4] = 1.0f;
  b[15] = 0.1f;
  for (int i = 0; i < 4; ++i) {
    b[19 + i] = 1.0f + i;
    b[23 + i] = -5.0f - i;
  }
  return b;
}

TEST(PairedDensityCodes, OffsetAdjustment) {
  struct Case {
    const char* name;
    float offset, floor;
    bool changed;
    float base, gray;  // worked by hand with the default epsilon 0.001
  };
  const Case cases[] = {
      {"nothing to adjust", 0.0f, 0.0f, false, 0.1f, 0.5f},
      {"offset 0.01", 0.01f, 0.0f, true, 0.0914200f, 0.4787621f},
      // Both levels' transmittances (0.50, 0.20) lie above the floor: the
      // levels stay, the offset corrections are taken.
      {"floor below both levels", 0.0f, 0.15f, true, 0.1f, 0.5f},
      // Gray would fall to 0.3236, below 0.42.
      {"offset 0.1 breaks the gray level", 0.1f, 0.0f, false, 0.1f, 0.5f},
      // Gray held at 0.25 is level 0.40205.
      {"floor 0.25 breaks the gray level", 0.0f, 0.25f, false, 0.1f, 0.5f},
  };
  for (const Case& c : cases) {
    PairedDensityAdxParams block = OffsetBlock();
    AdjustPairedParamsForOffset(block, c.offset, c.floor);
    EXPECT_NEAR(block[15], c.base, 2e-6f) << c.name;
    EXPECT_NEAR(block[16], c.gray, 2e-6f) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block[19 + i], c.changed ? -5.0f - i : 1.0f + i) << c.name;
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(block[i], OffsetBlock()[i]) << c.name;
  }

  // An invalid block is never adjusted.
  PairedDensityAdxParams invalid = OffsetBlock();
  invalid[3] = 0.05f;
  const PairedDensityAdxParams before = invalid;
  AdjustPairedParamsForOffset(invalid, 0.01f, 0.0f);
  EXPECT_EQ(invalid, before);
}

}  // namespace
}  // namespace vell
