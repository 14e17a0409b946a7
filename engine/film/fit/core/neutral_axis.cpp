#include "engine/film/fit/core/neutral_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "engine/film/fit/partial_selection.h"

namespace vell::fit_core {
namespace {

// Samples scored per candidate line at most (a fixed stride over the pool).
constexpr std::size_t kScoredSamples = 65536;
// A candidate's two samples lie at least this share of the green range apart.
constexpr double kMinPairSpan = 0.25;
// Slopes of red and blue against green a neutral axis may take: the
// channels of a negative differ in contrast, but not tenfold.
constexpr double kMinSlope = 0.2;
constexpr double kMaxSlope = 5.0;
constexpr int kRefineRounds = 6;
// Refinement gathers samples within this many tolerances of the axis.
constexpr double kRefineWindow = 2.0;
constexpr std::size_t kMinBinSupport = 3;
// The last rounds gather samples within this share of the tolerance.
constexpr double kNarrowWindow = 0.67;
constexpr int kNarrowRounds = 3;
// Bin offsets are smoothed with triangular weights over this many bins
// either side.
constexpr int kSmoothReach = 1;
// A (group, bin) cell counts at most this many of its inliers: support
// spread over many densities within each frame beats a dense cluster.
constexpr std::size_t kCellCap = 3;

// A small deterministic generator (the fit must not depend on anything but
// its input).
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

struct Bins {
  double low = 0.0;
  double width = 1.0;
  int count = 1;
  int Of(double g) const {
    const double t = std::floor((g - low) / width);
    return static_cast<int>(std::clamp(t, 0.0, static_cast<double>(count - 1)));
  }
};


}  // namespace

DensityTriple NeutralAt(const NeutralAxis& axis, double g) {
  const std::vector<DensityTriple>& p = axis.points;
  if (p.empty()) return {g, g, g};
  if (p.size() == 1) return {p[0][0] + (g - p[0][1]), g, p[0][2] + (g - p[0][1])};
  auto along = [&](std::size_t a, std::size_t b) {
    const double span = p[b][1] - p[a][1];
    const double t = span > 1e-12 ? (g - p[a][1]) / span : 0.0;
    return DensityTriple{p[a][0] + t * (p[b][0] - p[a][0]), g, p[a][2] + t * (p[b][2] - p[a][2])};
  };
  const std::size_t n = p.size();
  const std::size_t reach = std::max<std::size_t>(1, n / 4);
  if (g <= p[0][1]) return along(0, reach);
  if (g >= p[n - 1][1]) return along(n - 1 - reach, n - 1);
  const auto it = std::lower_bound(p.begin(), p.end(), g,
                                   [](const DensityTriple& q, double v) { return q[1] < v; });
  const auto i = static_cast<std::size_t>(it - p.begin());
  return along(i - 1, i);
}

NeutralAxis FindNeutralAxis(const std::vector<DensityTriple>& points, const std::vector<int>& groups, double tolerance,
                            const CoreFitConstants& constants, const EngineCallHooks& hooks) {
  ThrowIfFitCancelled(hooks);
  NeutralAxis axis;
  axis.tolerance = tolerance;
  if (points.size() < 2 * kMinBinSupport || !(tolerance > 0.0)) return axis;

  std::vector<double> greens;
  greens.reserve(points.size());
  for (const DensityTriple& p : points) greens.push_back(p[1]);
  const double gLow = InterpolatedPercentile(greens, 0.005);
  const double gHigh = InterpolatedPercentile(greens, 0.995);
  const double span = gHigh - gLow;
  if (!(span > 2.0 * tolerance)) return axis;
  Bins bins;
  bins.count = std::max(constants.axisBins, 2);
  bins.low = gLow;
  bins.width = span / bins.count;

  const std::size_t stride = std::max<std::size_t>(1, (points.size() + kScoredSamples - 1) / kScoredSamples);
  int groupCount = 1;
  for (const int g : groups) groupCount = std::max(groupCount, g + 1);
  std::vector<DensityTriple> scored;
  std::vector<int> scoredCell;
  for (std::size_t i = 0; i < points.size(); i += stride) {
    scored.push_back(points[i]);
    const int group = i < groups.size() ? std::max(groups[i], 0) : 0;
    scoredCell.push_back(group * bins.count + bins.Of(points[i][1]));
  }

  // Consensus search over lines through two samples.
  SplitMix random(0x6E657574726C6178ull);
  std::vector<std::size_t> binCounts(static_cast<std::size_t>(bins.count * groupCount));
  double bestScore = -1.0;
  DensityTriple bestOrigin{};
  double bestSlopeR = 1.0, bestSlopeB = 1.0;
  for (int h = 0; h < constants.axisHypotheses; ++h) {
    if (h % 32 == 0) ThrowIfFitCancelled(hooks);
    const DensityTriple& a = scored[random.Below(scored.size())];
    const DensityTriple& b = scored[random.Below(scored.size())];
    const double dg = b[1] - a[1];
    if (std::abs(dg) < kMinPairSpan * span) continue;
    const double slopeR = (b[0] - a[0]) / dg;
    const double slopeB = (b[2] - a[2]) / dg;
    if (slopeR < kMinSlope || slopeR > kMaxSlope || slopeB < kMinSlope || slopeB > kMaxSlope) continue;
    std::fill(binCounts.begin(), binCounts.end(), 0);
    for (std::size_t i = 0; i < scored.size(); ++i) {
      const DensityTriple& p = scored[i];
      const double t = p[1] - a[1];
      if (std::abs(p[0] - (a[0] + slopeR * t)) < tolerance && std::abs(p[2] - (a[2] + slopeB * t)) < tolerance) {
        ++binCounts[static_cast<std::size_t>(scoredCell[i])];
      }
    }
    double score = 0.0;
    for (const std::size_t c : binCounts) score += static_cast<double>(std::min<std::size_t>(c, kCellCap));
    if (score > bestScore) {
      bestScore = score;
      bestOrigin = a;
      bestSlopeR = slopeR;
      bestSlopeB = slopeB;
    }
  }
  if (bestScore <= 0.0) return axis;

  // Refinement: a smooth path (a quadratic of green density for red and for
  // blue) fitted to the samples near the current one, each (group, bin)
  // cell weighing as much as any other so that no dense patch of one
  // colour leads; the window narrows to the tolerance.
  std::array<double, 3> red{bestOrigin[0] - bestSlopeR * bestOrigin[1], bestSlopeR, 0.0};
  std::array<double, 3> blue{bestOrigin[2] - bestSlopeB * bestOrigin[1], bestSlopeB, 0.0};
  const double centre = gLow + 0.5 * span;
  auto eval = [&](const std::array<double, 3>& q, double g) { return q[0] + q[1] * g + q[2] * (g - centre) * (g - centre); };
  std::vector<int> cellOf(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int group = i < groups.size() ? std::max(groups[i], 0) : 0;
    cellOf[i] = group * bins.count + bins.Of(points[i][1]);
  }
  std::vector<std::uint32_t> cellCounts(static_cast<std::size_t>(bins.count * groupCount));
  std::vector<std::size_t> near;
  for (int round = 0; round <= kRefineRounds; ++round) {
    ThrowIfFitCancelled(hooks);
    const double window = round >= kRefineRounds - 1 ? tolerance : kRefineWindow * tolerance;
    near.clear();
    std::fill(cellCounts.begin(), cellCounts.end(), 0u);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const DensityTriple& p = points[i];
      if (std::abs(p[0] - eval(red, p[1])) >= window || std::abs(p[2] - eval(blue, p[1])) >= window) continue;
      near.push_back(i);
      ++cellCounts[static_cast<std::size_t>(cellOf[i])];
    }
    if (round == kRefineRounds) break;
    // Weighted least squares in (1, g, (g - centre)^2).
    double a[3][3] = {}, br[3] = {}, bb[3] = {};
    double gMin = gHigh, gMax = gLow;
    for (const std::size_t i : near) {
      const DensityTriple& p = points[i];
      const double w = 1.0 / cellCounts[static_cast<std::size_t>(cellOf[i])];
      const double basis[3] = {1.0, p[1], (p[1] - centre) * (p[1] - centre)};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) a[r][c] += w * basis[r] * basis[c];
        br[r] += w * basis[r] * p[0];
        bb[r] += w * basis[r] * p[2];
      }
      gMin = std::min(gMin, p[1]);
      gMax = std::max(gMax, p[1]);
    }
    if (near.size() < 2 * kMinBinSupport || gMax - gMin < 0.1 * span) return axis;
    // Curvature only when the support spans most of the range.
    const int terms = gMax - gMin > 0.5 * span ? 3 : 2;
    cv::Mat A(terms, terms, CV_64F), B(terms, 2, CV_64F), X;
    for (int r = 0; r < terms; ++r) {
      for (int c = 0; c < terms; ++c) A.at<double>(r, c) = a[r][c];
      B.at<double>(r, 0) = br[r];
      B.at<double>(r, 1) = bb[r];
    }
    if (!cv::solve(A, B, X, cv::DECOMP_CHOLESKY) && !cv::solve(A, B, X, cv::DECOMP_SVD)) return axis;
    for (int r = 0; r < 3; ++r) {
      red[static_cast<std::size_t>(r)] = r < terms ? X.at<double>(r, 0) : 0.0;
      blue[static_cast<std::size_t>(r)] = r < terms ? X.at<double>(r, 1) : 0.0;
    }
  }
  // Local correction: per bin, the median offset of the near samples from
  // the smooth path (each cell weighing alike through one median per cell
  // first), lightly smoothed along the axis.
  std::vector<std::vector<double>> cellRed(cellCounts.size()), cellBlue(cellCounts.size());
  for (const std::size_t i : near) {
    const DensityTriple& p = points[i];
    cellRed[static_cast<std::size_t>(cellOf[i])].push_back(p[0] - eval(red, p[1]));
    cellBlue[static_cast<std::size_t>(cellOf[i])].push_back(p[2] - eval(blue, p[1]));
  }
  std::vector<double> offsetRed(static_cast<std::size_t>(bins.count), 0.0);
  std::vector<double> offsetBlue(static_cast<std::size_t>(bins.count), 0.0);
  std::vector<bool> hasOffset(static_cast<std::size_t>(bins.count), false);
  for (int k = 0; k < bins.count; ++k) {
    std::vector<double> r, b;
    for (int group = 0; group < groupCount; ++group) {
      const auto cell = static_cast<std::size_t>(group * bins.count + k);
      if (cellRed[cell].empty()) continue;
      r.push_back(InterpolatedPercentile(cellRed[cell], 0.5));
      b.push_back(InterpolatedPercentile(cellBlue[cell], 0.5));
    }
    if (r.size() < 2) continue;
    offsetRed[static_cast<std::size_t>(k)] = InterpolatedPercentile(r, 0.5);
    offsetBlue[static_cast<std::size_t>(k)] = InterpolatedPercentile(b, 0.5);
    hasOffset[static_cast<std::size_t>(k)] = true;
  }
  auto smoothed = [&](const std::vector<double>& offset, int k) {
    double sum = 0.0, weight = 0.0;
    for (int j = k - kSmoothReach; j <= k + kSmoothReach; ++j) {
      if (j < 0 || j >= bins.count || !hasOffset[static_cast<std::size_t>(j)]) continue;
      const double w = kSmoothReach + 1.0 - std::abs(j - k);
      sum += w * offset[static_cast<std::size_t>(j)];
      weight += w;
    }
    return weight > 0.0 ? sum / weight : 0.0;
  };
  axis.points.clear();
  for (int k = 0; k < bins.count; ++k) {
    const double g = gLow + (k + 0.5) * bins.width;
    axis.points.push_back({eval(red, g) + smoothed(offsetRed, k), g, eval(blue, g) + smoothed(offsetBlue, k)});
  }
  // Then the mean offset of the samples within a narrow window (about two
  // noise deviations) of the axis, bin by bin, round after round: the mean
  // of the greys is surer than a median of few cells, and the narrow window
  // keeps nearby colours out.
  const double narrow = kNarrowWindow * tolerance;
  for (int round = 0; round < kNarrowRounds; ++round) {
    ThrowIfFitCancelled(hooks);
    std::vector<double> sumRed(static_cast<std::size_t>(bins.count), 0.0);
    std::vector<double> sumBlue(static_cast<std::size_t>(bins.count), 0.0);
    std::vector<double> count(static_cast<std::size_t>(bins.count), 0.0);
    for (const DensityTriple& p : points) {
      const DensityTriple n = NeutralAt(axis, p[1]);
      const double dr = p[0] - n[0], db = p[2] - n[2];
      if (std::abs(dr) >= narrow || std::abs(db) >= narrow) continue;
      const auto k = static_cast<std::size_t>(bins.Of(p[1]));
      sumRed[k] += dr;
      sumBlue[k] += db;
      count[k] += 1.0;
    }
    for (std::size_t k = 0; k < count.size(); ++k) {
      hasOffset[k] = count[k] >= static_cast<double>(kMinBinSupport);
      offsetRed[k] = hasOffset[k] ? sumRed[k] / count[k] : 0.0;
      offsetBlue[k] = hasOffset[k] ? sumBlue[k] / count[k] : 0.0;
    }
    for (int k = 0; k < bins.count; ++k) {
      axis.points[static_cast<std::size_t>(k)][0] += smoothed(offsetRed, k);
      axis.points[static_cast<std::size_t>(k)][2] += smoothed(offsetBlue, k);
    }
  }
  axis.inliers = near.size();
  axis.coveredBins = 0;
  for (int k = 0; k < bins.count; ++k) {
    std::size_t support = 0;
    for (int group = 0; group < groupCount; ++group) support += cellCounts[static_cast<std::size_t>(group * bins.count + k)];
    if (support >= kMinBinSupport) ++axis.coveredBins;
  }
  axis.found = axis.points.size() >= 2;
  return axis;
}

}  // namespace vell::fit_core
