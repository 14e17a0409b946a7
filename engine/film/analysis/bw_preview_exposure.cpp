#include "engine/film/analysis/bw_preview_exposure.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/film/analysis/auto_exposure.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/density/film_curve_tables.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/fit/partial_selection.h"

namespace vell {
namespace {

constexpr int kGradeBlocksPerSide = 512;

AeResult WithGrade(const BwGrade& grade) {
  AeResult result;
  result.grade = grade;
  return result;
}

// Quantile of an ascending list at fraction p: between X[floor(p (n - 1))]
// and the next element.
double SortedQuantile(const std::vector<double>& sorted, double p) {
  const double position = p * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(position);
  const std::size_t j = std::min(i + 1, sorted.size() - 1);
  return sorted[i] + (position - static_cast<double>(i)) * (sorted[j] - sorted[i]);
}

}  // namespace

std::optional<BwGrade> BwPaperGrade(const cv::Mat& codes, const BwApplyParams& p, bool filmCurve) {
  if (codes.empty() || codes.type() != CV_32FC3) return std::nullopt;
  const int d = (std::max(codes.rows, codes.cols) + kGradeBlocksPerSide - 1) / kGradeBlocksPerSide;
  const int blockRows = codes.rows / d;
  const int blockCols = codes.cols / d;
  if (blockRows == 0 || blockCols == 0) return std::nullopt;

  const double codeOffset = p.codeOffset;
  const double codeScale = p.codeScale;
  const double densityScale = p.densityScale;
  const double reference = p.referenceDensity;
  const double floorShift = p.floorShift;
  std::vector<double> blocks;
  blocks.reserve(static_cast<std::size_t>(blockRows) * static_cast<std::size_t>(blockCols));
  std::vector<double> densities;
  densities.reserve(static_cast<std::size_t>(d) * static_cast<std::size_t>(d));
  for (int by = 0; by < blockRows; ++by) {
    for (int bx = 0; bx < blockCols; ++bx) {
      densities.clear();
      for (int y = by * d; y < (by + 1) * d; ++y) {
        const float* row = codes.ptr<float>(y);
        for (int x = bx * d; x < (bx + 1) * d; ++x) {
          const double v = row[3 * x];
          const double density = ((1023.0 * v - codeOffset) / codeScale) / densityScale + reference - floorShift;
          if (std::isfinite(density)) densities.push_back(density);
        }
      }
      if (densities.empty()) return std::nullopt;
      blocks.push_back(InterpolatedPercentile(densities, 0.5));
    }
  }

  std::vector<double> edges;
  auto block = [&](int by, int bx) { return blocks[static_cast<std::size_t>(by) * blockCols + bx]; };
  for (int i = 0; 2 * i + 1 < blockRows; ++i) {
    for (int j = 0; 2 * j + 1 < blockCols; ++j) {
      const double group[4] = {block(2 * i, 2 * j), block(2 * i, 2 * j + 1), block(2 * i + 1, 2 * j),
                               block(2 * i + 1, 2 * j + 1)};
      const auto [low, high] = std::minmax_element(group, group + 4);
      if (*high - *low > 0.05) edges.insert(edges.end(), group, group + 4);
    }
  }
  if (edges.empty() || edges.size() < blocks.size() / 10) edges = blocks;
  std::sort(blocks.begin(), blocks.end());
  std::sort(edges.begin(), edges.end());
  const auto qb = [&](double f) { return SortedQuantile(blocks, f); };
  const auto qe = [&](double f) { return SortedQuantile(edges, f); };

  const double black = 0.87 * qb(0.00005) + 0.13 * qb(0.01);
  const double top = 0.64 * qb(0.99995) + 0.36 * qb(0.99);
  const double range = std::max(top - black, 0.05);
  const double u = std::clamp(1.0 - ((qe(0.05) + qe(0.95)) / 2.0 - black) / range, 0.0, 1.0);
  const double uMid = 0.432 + 0.16 * (u - 0.432);
  const double a = 0.764 / std::max(qe(0.9) - qe(0.1), 0.04);
  const double g1 = 2.447 * range * std::min(1.2 * a, 0.746 + 0.254 * a);
  const double g2 = 0.71 / std::max(1.0 - (qe(0.01) - black) / range - uMid, 0.01);
  const double g = std::max(g1, g2);
  const double blackPoint = std::min(qb(0.00005), reference - floorShift);
  const double mid = BlackWhiteDensityRatio(filmCurve, static_cast<float>(black + (1.0 - uMid) * range - blackPoint),
                                            static_cast<float>(1.0 / densityScale));
  const double level = (1.0 / densityScale) * 128.0 * std::clamp(g, 1.5, 9.8) / (0.65 * range);
  const double h0 = 335.0 / std::max(0.05 * densityScale, mid);

  BwGrade grade;
  grade.printLevel = h0 * std::clamp(std::pow(level / h0, 0.25), 0.9, 1.1);
  if (!filmCurve && grade.printLevel >= 160.0) {
    grade.contrastMid = static_cast<float>(
        0.2 + 0.8 * std::clamp((level * (125.0 / grade.printLevel - mid) + 435.0 - 132.0) / 88.0, 0.3, 3.0));
    grade.contrastHigh = static_cast<float>(0.2 + 0.8 * std::clamp(level / grade.printLevel, 0.35, 3.0));
  }
  grade.blackDensity = blackPoint + floorShift;
  return grade;
}

BwGrade NeutralBwGrade() { return BwGrade{}; }

AeResult EstimateBwPreviewExposure(const cv::Mat& transmittance, const BwCalibration& calibration, int frameIndex,
                                   const FrameCropGeometry& crop, const FilmAnalysisSettings& settings,
                                   bool filmCurve, bool gradeMode) {
  if (transmittance.empty() || frameIndex < 0 || !calibration.valid ||
      static_cast<std::size_t>(frameIndex) >= calibration.profiles.size()) {
    return {};
  }
  const AeResult neutral = gradeMode ? WithGrade(NeutralBwGrade()) : AeResult{};
  const cv::Mat area = CropFrameByMargins(transmittance, true, true, crop.topPercent, crop.bottomPercent,
                                          crop.leftPercent, crop.rightPercent, crop.angleDegrees);
  if (area.empty()) return neutral;
  // Contrasts 1 and the plain exposure: BuildBwApplyParams without a grade.
  const bool curve = gradeMode ? false : filmCurve;
  const BwApplyParams params =
      BuildBwApplyParams(calibration, static_cast<std::size_t>(frameIndex), AeResult{}, settings, curve);
  const cv::Mat codes = ApplyBlackWhiteCpu(area, params);
  if (codes.empty()) return neutral;
  if (!gradeMode) return EstimateFrameAutoExposure(codes, settings);
  const std::optional<BwGrade> grade = BwPaperGrade(codes, params, filmCurve);
  return grade ? WithGrade(*grade) : neutral;
}

}  // namespace vell
