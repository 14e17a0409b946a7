// Linear interpolation from a towards b that rounding never carries past b
// (for t <= 1) or leaves short of it (for t > 1) when a and b share a sign.
#pragma once

namespace vell {

double InterpolateTowards(double a, double b, double t);

}  // namespace vell
