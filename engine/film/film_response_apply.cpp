#include "engine/film/film_response_apply.h"

#include <algorithm>
#include <cmath>

namespace vell {
namespace {

// Least-squares slope through knots [first, first + m).
double EndSlope(const std::vector<float>& x, const std::vector<float>& y, std::size_t first, std::size_t m) {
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

}  // namespace

double LookupResponseCurve(const std::vector<float>& knots, const std::vector<float>& values, double v) {
  const std::size_t n = std::min(knots.size(), values.size());
  if (n == 0) return v;
  if (n == 1) return values[0];
  const std::size_t m = std::min<std::size_t>(n, 3);
  if (v <= knots[0]) return values[0] + EndSlope(knots, values, 0, m) * (v - knots[0]);
  if (v >= knots[n - 1]) return values[n - 1] + EndSlope(knots, values, n - m, m) * (v - knots[n - 1]);
  const auto it = std::lower_bound(knots.begin(), knots.begin() + static_cast<std::ptrdiff_t>(n), v,
                                   [](float knot, double value) { return knot < value; });
  const auto i = static_cast<std::size_t>(it - knots.begin());
  const double span = static_cast<double>(knots[i]) - knots[i - 1];
  const double t = std::fabs(span) <= 1e-12 ? 0.0 : (v - knots[i - 1]) / span;
  return values[i - 1] + t * (static_cast<double>(values[i]) - values[i - 1]);
}

cv::Mat ApplyFilmResponseCpu(const cv::Mat& density, const RollFrameProfile& profile,
                             const DensityResponseCurve& curve, const FilmAnalysisSettings& settings) {
  if (density.type() != CV_32FC3 && density.type() != CV_64FC3) return {};
  cv::Mat out(density.size(), CV_32FC3);
  const std::vector<float>* knots[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
  const std::vector<float>* exposures[3] = {&curve.xR, &curve.xG, &curve.xB};
  const double span = std::max(static_cast<double>(curve.exposureAxisHigh) - curve.exposureAxisLow, 1e-12);
  const bool wide = density.depth() == CV_64F;
  for (int y = 0; y < density.rows; ++y) {
    float* o = out.ptr<float>(y);
    for (int x = 0; x < density.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = wide ? density.ptr<double>(y)[3 * x + c] : density.ptr<float>(y)[3 * x + c];
        const double calibrated = profile.kRegGref[c] * (d + profile.floorShift - curve.dMin[c]);
        const double e = LookupResponseCurve(*knots[c], *exposures[c], calibrated);
        o[3 * x + c] = static_cast<float>(((e - curve.exposureAxisLow) / span * settings.adx10Scale +
                                           settings.adx10Offset) / 1023.0);
      }
    }
  }
  return out;
}

}  // namespace vell
