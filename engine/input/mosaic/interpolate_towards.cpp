#include "engine/input/mosaic/interpolate_towards.h"

#include <algorithm>
#include <cmath>

namespace vell {

double InterpolateTowards(double a, double b, double t) {
  const bool sameSign = (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0);
  if (!sameSign) {
    const double head = a * (1.0 - t);
    return std::fma(t, b, head);
  }
  if (t == 1.0) return b;
  const double d = std::fma(t, b - a, a);
  if (t <= 1.0) return b > a ? std::min(b, d) : std::max(b, d);
  return b > a ? std::max(b, d) : std::min(b, d);
}

}  // namespace vell
