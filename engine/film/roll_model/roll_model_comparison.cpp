#include "engine/film/roll_model/roll_model_comparison.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vell {
namespace {

constexpr int kCurveSamples = 32;
constexpr double kSlopeFloor = 1e-12;
constexpr double kAxisTolerance = 0.08;
constexpr double kCurveTolerance = 0.03;
constexpr double kSlopeTolerance = 0.04;
constexpr double kDMinTolerance = 0.02;

// The larger of the two, where a NaN wins and stays.
void KeepLarger(double& largest, double value) {
  if (std::isnan(value) || value > largest) largest = value;
}

// The curve's density at exposure x by linear interpolation between its
// knots, held flat beyond them; NaN for a channel without knots or with
// knot lists of different lengths.
double DensityAt(const std::vector<float>& exposures, const std::vector<float>& densities, double x) {
  if (exposures.empty() || exposures.size() != densities.size()) return std::numeric_limits<double>::quiet_NaN();
  if (x <= exposures.front()) return densities.front();
  if (x >= exposures.back()) return densities.back();
  // The last knot at or below x, found on x as a float, kept below the last
  // knot so that the segment has an end.
  const auto above = std::upper_bound(exposures.begin(), exposures.end(), static_cast<float>(x));
  const std::size_t j =
      std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(above - exposures.begin() - 1, 0)),
               exposures.size() - 2);
  const double e0 = exposures[j];
  const double e1 = exposures[j + 1];
  const double t = e1 - e0 > 0.0 ? (x - e0) / (e1 - e0) : 0.0;
  return densities[j] * (1.0 - t) + t * densities[j + 1];
}

}  // namespace

RollModelComparison CompareRollModels(const RollFilmModel& a, const RollFilmModel& b) {
  RollModelComparison result;
  if (!a.valid || !b.valid || a.profiles.empty() || a.profiles.size() != b.profiles.size()) return result;
  result.comparable = true;

  for (std::size_t c = 0; c < 3; ++c) KeepLarger(result.dMinDelta, std::abs(a.globalDMin[c] - b.globalDMin[c]));

  const auto logRatio = [](float x, float y) {
    return std::abs(std::log(std::max(static_cast<double>(x), kSlopeFloor) /
                             std::max(static_cast<double>(y), kSlopeFloor)));
  };
  for (std::size_t i = 0; i < a.profiles.size(); ++i) {
    const RollFrameProfile& pa = a.profiles[i];
    const RollFrameProfile& pb = b.profiles[i];
    KeepLarger(result.slopeLogRatio, logRatio(pa.kRegGref[0], pb.kRegGref[0]));
    KeepLarger(result.slopeLogRatio, logRatio(pa.kRegGref[2], pb.kRegGref[2]));
    KeepLarger(result.slopeLogRatio, logRatio(pa.anchorReg, pb.anchorReg));
  }

  const DensityResponseCurve& ca = a.curve;
  const DensityResponseCurve& cb = b.curve;
  // An axis end that is not finite leaves no usable range, like axes that
  // do not overlap.
  for (float end : {ca.exposureAxisLow, ca.exposureAxisHigh, cb.exposureAxisLow, cb.exposureAxisHigh}) {
    if (!std::isfinite(end)) return result;
  }
  const double lo = std::max<double>(ca.exposureAxisLow, cb.exposureAxisLow);
  const double hi = std::min<double>(ca.exposureAxisHigh, cb.exposureAxisHigh);
  if (hi <= lo) return result;

  const std::vector<float>* xa[3] = {&ca.xR, &ca.xG, &ca.xB};
  const std::vector<float>* da[3] = {&ca.densityR, &ca.densityG, &ca.densityB};
  const std::vector<float>* xb[3] = {&cb.xR, &cb.xG, &cb.xB};
  const std::vector<float>* db[3] = {&cb.densityR, &cb.densityG, &cb.densityB};
  double sum = 0.0;
  int count = 0;
  for (int k = 0; k < kCurveSamples; ++k) {
    const double x = lo + (hi - lo) * k / (kCurveSamples - 1);
    for (std::size_t c = 0; c < 3; ++c) {
      const double va = DensityAt(*xa[c], *da[c], x);
      const double vb = DensityAt(*xb[c], *db[c], x);
      if (!std::isfinite(va) || !std::isfinite(vb)) continue;
      sum += (va - vb) * (va - vb);
      ++count;
    }
  }
  result.curveRms = count > 0 ? std::sqrt(sum / count) : std::numeric_limits<double>::infinity();
  result.axisDelta = std::max(std::abs(static_cast<double>(ca.exposureAxisLow) - cb.exposureAxisLow),
                              std::abs(static_cast<double>(ca.exposureAxisHigh) - cb.exposureAxisHigh));
  result.same = result.axisDelta <= kAxisTolerance && result.curveRms <= kCurveTolerance &&
                result.slopeLogRatio <= kSlopeTolerance && result.dMinDelta <= kDMinTolerance;
  return result;
}

}  // namespace vell
