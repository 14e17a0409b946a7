#include "engine/color/fast_color_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace vell
