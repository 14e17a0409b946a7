// One channel's response curve (density knots and the exposure at each) as
// straight segments the film applies evaluate per value: the least-squares
// end lines outside the knots, linear interpolation between them. The same
// curve as LookupResponseCurve, evaluated in single precision; a short
// index over the knot range finds a value's segment without a search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vell {

// Least-squares slope of (x, y) through knots [first, first + m), in double
// precision; 0 when the knots give none (a denominator below 1e-24).
double ResponseCurveEndSlope(const std::vector<float>& x, const std::vector<float>& y, std::size_t first,
                             std::size_t m);

class ResponseCurveTable {
 public:
  // An empty curve passes values through; a one-knot curve is constant.
  // The knots are taken as ascending, as the curve record holds them.
  ResponseCurveTable(const std::vector<float>& knots, const std::vector<float>& values);

  // Exposures of `count` densities (`out` may be `in`). NaN stays NaN.
  void Evaluate(const float* in, float* out, int count) const;

 private:
  // The index cell of v; cells are found with the same arithmetic for
  // knots and values, so a knot in an earlier cell is below every value of
  // a later one.
  int CellOf(float v) const {
    const float position = (v - knots_.front()) * cellScale_;
    return static_cast<int>(std::min(position >= 0.0f ? position : 0.0f, lastCell_));
  }

  int n_ = 0;
  float constant_ = 0.0f;
  std::vector<float> knots_;
  // Per segment (n + 1 of them): y = base + slope (v - origin).
  std::vector<float> origin_, base_, slope_;
  // Index cells over [first knot, last knot]: the knots in earlier cells.
  std::vector<int> cellStart_;
  float cellScale_ = 0.0f;
  float lastCell_ = 0.0f;
};

}  // namespace vell
