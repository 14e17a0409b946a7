#include "engine/input/mosaic/interpolate_towards.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(InterpolateTowards, Cases) {
  struct Case { double a, b, t, expected; } cases[] = {
      {2, 4, 1, 4},     {-1, 3, 0.5, 1}, {2, 4, 2, 6},     {2, 4, 0, 2},
      {4, 2, 0.5, 3},   {-4, -2, 1, -2}, {-4, -2, 2, 0},   {0, 5, 0.2, 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(InterpolateTowards(c.a, c.b, c.t), c.expected) << c.a << "," << c.b << "," << c.t;
  // Never passes b for t <= 1, never stays short of it for t > 1.
  const double a = 0.1, b = 0.7;
  for (double t = 0.9; t <= 1.0; t += 1e-3) EXPECT_LE(InterpolateTowards(a, b, t), b);
  for (double t = 1.0 + 1e-12; t < 1.01; t += 1e-3) EXPECT_GE(InterpolateTowards(a, b, t), b);
  EXPECT_EQ(InterpolateTowards(0.3, 0.1, 1.0), 0.1);
}

}  // namespace
}  // namespace vell
