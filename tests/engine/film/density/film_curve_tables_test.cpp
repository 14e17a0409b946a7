#include "engine/film/density/film_curve_tables.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vell {
namespace {

float CodeOffset(float code) { return 1023.0f * NeutralInverseBlackPointOffset(code / 1023.0f); }

TEST(FilmCurveTables, NeutralInverseOffsets) {
  // Hand-derived from the knot table: code 135 is density 0.08 above black.
  EXPECT_NEAR(CodeOffset(135.0f), 58.6f, 0.05f);
  EXPECT_NEAR(CodeOffset(200.0f), 71.4f, 0.05f);
  EXPECT_NEAR(CodeOffset(300.0f), 43.4f, 0.05f);
  EXPECT_NEAR(CodeOffset(445.0f), 0.0f, 1.0f);
  for (const float code : {760.0f, 800.0f, 1023.0f, 2000.0f}) EXPECT_EQ(CodeOffset(code), 0.0f) << code;
  for (const float code : {-50.0f, 0.0f, 95.0f, 101.0f}) EXPECT_EQ(CodeOffset(code), 0.0f) << code;
  EXPECT_EQ(NeutralInverseBlackPointOffset(std::numeric_limits<float>::quiet_NaN()), 0.0f);

  // The Hermite blend leaves code 101 with slope 1 and meets the mapped
  // curve at code 135 (mapped code ~193.596, slope ~1.7813).
  const float y1 = 135.0f + CodeOffset(135.0f);
  EXPECT_NEAR(y1, 193.596f, 0.01f);
  EXPECT_NEAR(134.99f + CodeOffset(134.99f), y1, 0.03f);
  // Inside the knot interval around density 0.08 the mapped code rises with
  // slope 0.7/6.2 * dy/dx (dy/dx of the knots) = 1.7813 from code 135 on.
  const float m1 = 1.0f + 4.0f * (CodeOffset(135.25f) - CodeOffset(135.0f));
  EXPECT_NEAR(m1, 1.7813f, 0.001f);
  EXPECT_NEAR(1.0f + 100.0f * (CodeOffset(135.0f) - CodeOffset(134.99f)), m1, 0.02f);
  EXPECT_NEAR(1.0f + 100.0f * (CodeOffset(101.01f) - CodeOffset(101.0f)), 1.0f, 0.02f);
}

TEST(FilmCurveTables, NeutralInverseModelsAndPixels) {
  const FilmCurveModel& off = NeutralInverseModelId(0);
  EXPECT_STREQ(off.name, "off");
  EXPECT_EQ(off.nameLength, 3u);
  EXPECT_EQ(off.lut, nullptr);
  EXPECT_EQ(&NeutralInverseModelId(7), &off);

  const FilmCurveModel& neutral = NeutralInverseModelId(1);
  EXPECT_EQ(neutral.id, 1);
  EXPECT_EQ(std::strlen(neutral.name), neutral.nameLength);
  EXPECT_STREQ(neutral.name, "vision3_5207_neutral_inverse_v1_black_point_v1");
  ASSERT_EQ(neutral.lutCount, 65536u);
  EXPECT_EQ(neutral.lut[40000], NeutralInverseBlackPointOffset(40000.0f / 65535.0f));

  // The median decides, so a permutation gets the same offset.
  const auto a = ApplyNeutralInverseToPixel(1, 0.1f, 0.5f, 0.9f);
  const auto b = ApplyNeutralInverseToPixel(1, 0.9f, 0.1f, 0.5f);
  const float h = a[1] - 0.5f;
  EXPECT_NEAR(h, NeutralInverseBlackPointOffset(0.5f), 1e-5f);
  EXPECT_FLOAT_EQ(b[0], 0.9f + h);
  EXPECT_FLOAT_EQ(b[1], 0.1f + h);
  const float code200 = 200.0f / 1023.0f;
  EXPECT_NEAR(ApplyNeutralInverseToPixel(1, code200, code200, code200)[2] * 1023.0f, 271.4f, 0.1f);
  EXPECT_EQ(ApplyNeutralInverseToPixel(0, 0.1f, 0.5f, 0.9f), (std::array<float, 3>{0.1f, 0.5f, 0.9f}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto kept = ApplyNeutralInverseToPixel(1, nan, nan, 0.3f);
  EXPECT_EQ(kept[2], 0.3f);
}

TEST(FilmCurveTables, BlackWhiteRatio) {
  // Without the film curve: the plain ratio.
  EXPECT_FLOAT_EQ(BlackWhiteDensityRatio(false, 0.6f, 1.5f), 0.4f);
  EXPECT_FLOAT_EQ(BlackWhiteDensityRatio(false, -0.3f, 1.5f), -0.2f);
  EXPECT_EQ(BlackWhiteDensityRatio(false, std::numeric_limits<float>::infinity(), 1.0f), 0.0f);
  EXPECT_EQ(BlackWhiteDensityRatio(true, 0.5f, 0.0f), 0.0f);
  EXPECT_EQ(BlackWhiteDensityRatio(true, 0.5f, -1.0f), 0.0f);
  // Thin densities stay plain, negatives become 0.
  EXPECT_FLOAT_EQ(BlackWhiteDensityRatio(true, 0.005f, 1.0f), 0.005f);
  EXPECT_EQ(BlackWhiteDensityRatio(true, -0.01f, 1.0f), 0.0f);

  // From 6.8 % on: exposures above the foot, read between knots.
  // Knots 20 and 40: (0.15725492, -2.6692393) and (0.78565633, -1.8690201).
  const float foot = -3.4823952f;
  EXPECT_NEAR(BlackWhiteDensityRatio(true, 0.15725492f, 0.78565633f),
              (-2.6692393f - foot) / (-1.8690201f - foot), 1e-6f);
  // Halfway between knots 30 and 31.
  const float half = (0.46275955f + 0.49543363f) / 2.0f;
  const float yHalf = (-2.2626615f + -2.2238517f) / 2.0f;
  EXPECT_NEAR(BlackWhiteDensityRatio(true, half, 0.78565633f), (yHalf - foot) / (-1.8690201f - foot), 1e-5f);
  // Beyond the last knot: the straight line.
  const float far = 3.2247552f;
  EXPECT_NEAR(BlackWhiteDensityRatio(true, far, 0.78565633f),
              (0.3246524f + 1.470595f * 0.4f - foot) / (-1.8690201f - foot), 1e-5f);

  // The blend starts at the plain ratio and is continuous into the curve.
  const float b = 2.0f;
  const float lo = BlackWhiteDensityRatio(true, 0.010169491f * b * 1.0001f, b);
  EXPECT_NEAR(lo, 0.010169491f, 1e-4f);
  const float below = BlackWhiteDensityRatio(true, 0.06779661f * b * 0.9999f, b);
  const float above = BlackWhiteDensityRatio(true, 0.06779661f * b * 1.0001f, b);
  EXPECT_NEAR(below, above, 1e-3f);
  float previous = 0.0f;
  for (int i = 1; i <= 100; ++i) {
    const float value = BlackWhiteDensityRatio(true, b * 0.1f * static_cast<float>(i) / 100.0f, b);
    EXPECT_GE(value, previous) << i;
    previous = value;
  }
}

TEST(FilmCurveTables, BlackWhiteDenseTable) {
  const std::vector<float>& lut = BlackWhiteCurveLut();
  ASSERT_EQ(lut.size(), 65536u);
  EXPECT_FLOAT_EQ(lut.front(), -3.4823952f);
  EXPECT_FLOAT_EQ(lut.back(), 0.3246524f);
  // Entry i sits at density 2.8247552 (i/65535)^2: i = 32768 is ~0.70626.
  const float u = 32768.0f / 65535.0f;
  const float x = 2.8247552f * u * u;
  EXPECT_NEAR(x, 0.70626f, 1e-4f);
  // Knots 37 and 38 bracket it: (0.68748623, -1.9891454), (0.72001249, -1.9484876).
  const float t = (x - 0.68748623f) / (0.72001249f - 0.68748623f);
  EXPECT_NEAR(lut[32768], -1.9891454f + t * (-1.9484876f + 1.9891454f), 1e-5f);
}

TEST(FilmCurveTables, TablesBuildOnceAcrossThreads) {
  std::vector<const float*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = i % 2 ? NeutralInverseModelId(1).lut : BlackWhiteCurveLut().data(); });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
}

}  // namespace
}  // namespace vell
