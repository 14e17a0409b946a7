#include "engine/color/fast_color_math.h"

#include "engine/color/aces_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vell {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Over the whole float range the preview meets: every factor of two from
// 2^-120 to 2^120, 64 values within each.
TEST(FastColorMath, FollowsTheLibraryOverTheNormalRange) {
  double worstLog = 0.0;
  double worstExp = 0.0;
  double worstPow = 0.0;
  double worstCbrt = 0.0;
  for (int e = -120; e < 120; ++e) {
    for (int k = 0; k < 64; ++k) {
      const float x = std::ldexp(1.0f + static_cast<float>(k) / 64.0f, e);
      worstLog = std::max(worstLog, std::fabs(fastmath::Log2(x) - std::log2(static_cast<double>(x))));
      const double cube = std::cbrt(static_cast<double>(x));
      worstCbrt = std::max(worstCbrt, std::fabs(fastmath::Cbrt(-x) + cube) / cube);
      for (const float p : {0.41666666f, 0.6523998f, 1.3365422f, 2.4f}) {
        const double expected = std::pow(static_cast<double>(x), static_cast<double>(p));
        if (expected < 1e-37 || expected > 1e37) continue;
        worstPow = std::max(worstPow, std::fabs(fastmath::Pow(x, p) - expected) / expected);
      }
    }
  }
  for (int i = -4000; i <= 4000; ++i) {
    const float x = static_cast<float>(i) * 0.03f;
    const double expected = std::exp2(static_cast<double>(x));
    worstExp = std::max(worstExp, std::fabs(fastmath::Exp2(x) - expected) / expected);
  }
  EXPECT_LE(worstLog, 5e-6);
  EXPECT_LE(worstExp, 5e-7);
  EXPECT_LE(worstPow, 1e-4);  // grows with |p log2 x|, up to 288 here
  EXPECT_LE(worstCbrt, 4e-6);
}

TEST(FastColorMath, HandsTheEdgesToTheLibrary) {
  struct Case {
    float x;
    float p;
  };
  const Case cases[] = {{0.0f, 2.4f}, {-0.5f, 2.4f}, {kInf, 0.5f}, {kNan, 2.0f}, {1e-40f, 0.5f}, {-0.0f, 3.0f}};
  for (const Case& c : cases) {
    const float expected = std::pow(c.x, c.p);
    const float actual = fastmath::Pow(c.x, c.p);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual)) << c.x;
    } else {
      EXPECT_EQ(actual, expected) << c.x;
    }
  }
  EXPECT_EQ(fastmath::Cbrt(0.0f), 0.0f);
  EXPECT_EQ(fastmath::Cbrt(-kInf), -kInf);
  EXPECT_TRUE(std::isnan(fastmath::Cbrt(kNan)));
  EXPECT_EQ(fastmath::Exp2(-200.0f), 0.0f);
  EXPECT_EQ(fastmath::Exp2(200.0f), kInf);
  EXPECT_TRUE(std::isnan(fastmath::Exp2(kNan)));
  EXPECT_EQ(fastmath::Atan2(0.0f, 0.0f), 0.0f);
  EXPECT_TRUE(std::isnan(fastmath::Atan2(kNan, 1.0f)));
}

TEST(FastColorMath, Atan2FollowsTheLibraryInEveryOctant) {
  double worst = 0.0;
  for (int i = 0; i < 3600; ++i) {
    const double angle = -M_PI + 2.0 * M_PI * (i + 0.5) / 3600.0;
    for (const float radius : {1e-6f, 0.3f, 250.0f}) {
      const float y = radius * static_cast<float>(std::sin(angle));
      const float x = radius * static_cast<float>(std::cos(angle));
      worst = std::max(worst, std::fabs(fastmath::Atan2(y, x) - std::atan2(static_cast<double>(y), x)));
    }
  }
  EXPECT_LE(worst, 3e-6);
}

// The preview's saturation keeps the library's hue, so it never picks
// another entry of the chroma limit's table: it stays within a few parts in
// a million of the exact one, on nasty inputs too.
TEST(FastColorMath, PreviewSaturationFollowsTheExactOne) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-0.2f, 4.0f);
  std::vector<std::array<float, 3>> inputs;
  for (int i = 0; i < 20000; ++i) inputs.push_back({unit(rng), unit(rng), unit(rng)});
  const std::array<float, 3> nasty[] = {{kNan, 0.2f, 0.3f}, {kInf, 0.1f, 0.1f}, {-kInf, 0.5f, 0.5f},
                                        {1e-7f, 0.0f, 2e-6f}, {0.0f, 0.0f, 0.0f}, {-0.3f, 0.4f, 0.9f},
                                        {30.0f, 0.01f, 0.02f}, {0.001f, 0.002f, 0.0005f}};
  inputs.insert(inputs.end(), std::begin(nasty), std::end(nasty));
  for (const float sat : {0.0f, 0.6f, 1.35f, 2.0f}) {
    for (const std::array<float, 3>& in : inputs) {
      std::array<float, 3> exact = in;
      std::array<float, 3> preview = in;
      ApplyUcsSaturation(exact[0], exact[1], exact[2], sat);
      ApplyUcsSaturationPreview(preview[0], preview[1], preview[2], sat);
      // Relative to the colour's size before and after.
      float scale = 1e-3f;
      for (int c = 0; c < 3; ++c) {
        if (std::isfinite(exact[c])) scale = std::max(scale, std::fabs(exact[c]));
        if (std::isfinite(in[c])) scale = std::max(scale, std::fabs(in[c]));
      }
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(exact[c])) {
          EXPECT_EQ(std::isnan(preview[c]), std::isnan(exact[c]));
          if (!std::isnan(exact[c])) {
            EXPECT_EQ(preview[c], exact[c]);
          }
          continue;
        }
        ASSERT_NEAR(preview[c], exact[c], 2e-5f * scale)
            << "saturation " << sat << " of " << in[0] << ", " << in[1] << ", " << in[2];
      }
    }
  }
}

}  // namespace
}  // namespace vell
