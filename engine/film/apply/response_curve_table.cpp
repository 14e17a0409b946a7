#include "engine/film/apply/response_curve_table.h"

#include <algorithm>
#include <cmath>

namespace vell {

double ResponseCurveEndSlope(const std::vector<float>& x, const std::vector<float>& y, std::size_t first,
                             std::size_t m) {
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (std::size_t i = first; i < first + m; ++i) {
    sx += x[i];
    sy += y[i];
    sxy += static_cast<double>(x[i]) * y[i];
    sxx += static_cast<double>(x[i]) * x[i];
  }
  const double md = static_cast<double>(m);
  const double denominator = md * sxx - sx * sx;
  if (std::fabs(denominator) < 1e-24) return 0.0;
  return (md * sxy - sx * sy) / denominator;
}

namespace {

constexpr int kCellsPerKnot = 8;
constexpr int kMostCells = 4096;

}  // namespace

ResponseCurveTable::ResponseCurveTable(const std::vector<float>& knots, const std::vector<float>& values) {
  const std::size_t n = std::min(knots.size(), values.size());
  n_ = static_cast<int>(n);
  if (n == 1) constant_ = values[0];
  if (n < 2) return;
  knots_.assign(knots.begin(), knots.begin() + static_cast<std::ptrdiff_t>(n));
  const std::size_t m = std::min<std::size_t>(n, 3);
  origin_.resize(n + 1);
  base_.resize(n + 1);
  slope_.resize(n + 1);
  origin_[0] = knots[0];
  base_[0] = values[0];
  slope_[0] = static_cast<float>(ResponseCurveEndSlope(knots, values, 0, m));
  for (std::size_t j = 1; j < n; ++j) {
    const double span = static_cast<double>(knots[j]) - knots[j - 1];
    origin_[j] = knots[j - 1];
    base_[j] = values[j - 1];
    slope_[j] =
        std::fabs(span) <= 1e-12 ? 0.0f : static_cast<float>((static_cast<double>(values[j]) - values[j - 1]) / span);
  }
  origin_[n] = knots[n - 1];
  base_[n] = values[n - 1];
  slope_[n] = static_cast<float>(ResponseCurveEndSlope(knots, values, n - m, m));

  const int cells = std::min(kMostCells, kCellsPerKnot * n_);
  const float range = knots_.back() - knots_.front();
  cellScale_ = range > 0.0f && std::isfinite(range) ? static_cast<float>(cells) / range : 0.0f;
  lastCell_ = static_cast<float>(cells - 1);
  cellStart_.assign(static_cast<std::size_t>(cells), 0);
  // A knot counts for every cell after its own.
  for (const float knot : knots_) {
    const int next = CellOf(knot) + 1;
    if (next < cells) ++cellStart_[static_cast<std::size_t>(next)];
  }
  for (std::size_t c = 1; c < cellStart_.size(); ++c) cellStart_[c] += cellStart_[c - 1];
}

void ResponseCurveTable::Evaluate(const float* in, float* out, int count) const {
  if (n_ == 0) {
    std::copy(in, in + count, out);
    return;
  }
  if (n_ == 1) {
    std::fill(out, out + count, constant_);
    return;
  }
  const float* origin = origin_.data();
  const float* base = base_.data();
  const float* slope = slope_.data();
  const float* knots = knots_.data();
  const int* cellStart = cellStart_.data();
  const int n = n_;
  for (int i = 0; i < count; ++i) {
    const float v = in[i];
    // The segment of v: the number of knots below it.
    int j = cellStart[CellOf(v)];
    while (j < n && knots[j] < v) ++j;
    out[i] = base[j] + slope[j] * (v - origin[j]);
  }
}

}  // namespace vell
