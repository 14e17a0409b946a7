// The outline test of a manual colour-chart quad given as fractions of the
// photo. Header only.
#pragma once

#include <array>
#include <cmath>

namespace vell {

// Corners x1, y1, ..., x4, y4. True when every coordinate lies in [0, 1], the
// turn at every corner has the same sign and a magnitude of at least 1e-8
// (a convex outline in either orientation, never crossing) and twice the
// area exceeds 1e-6.
inline bool IsValidNormalizedQuad(const std::array<double, 8>& q) {
  for (double v : q) {
    if (!(v >= 0.0 && v <= 1.0)) return false;
  }
  const auto x = [&q](int corner) { return q[2 * (corner % 4)]; };
  const auto y = [&q](int corner) { return q[2 * (corner % 4) + 1]; };
  double previousTurn = 0.0;
  for (int corner = 1; corner <= 4; ++corner) {  // corners 2, 3, 4, 1
    const int in = corner - 1, out = corner + 1;
    const double turn = std::fma(x(corner) - x(in), y(out) - y(corner), -((x(out) - x(corner)) * (y(corner) - y(in))));
    if (!(std::fabs(turn) >= 1e-8)) return false;
    if (corner > 1 && !(turn * previousTurn > 0.0)) return false;
    previousTurn = turn;
  }
  const double twiceArea = x(0) * y(1) - y(0) * x(1) + x(1) * y(2) - y(1) * x(2) + x(2) * y(3) - y(2) * x(3) +
                           x(3) * y(0) - y(3) * x(0);
  return std::fabs(twiceArea) > 1e-6;
}

}  // namespace vell
