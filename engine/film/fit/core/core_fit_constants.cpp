#include "engine/film/fit/core/core_fit_constants.h"

#include <algorithm>
#include <cmath>

namespace vell::fit_core {
namespace {

double Finite(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

CoreFitConstants CoreFitConstantsOf(const FilmAnalysisSettings& settings) {
  CoreFitConstants k;
  k.sampleGridEdge = std::clamp(settings.sampleGridEdge, 8, 1024);
  k.lowPercentile = std::clamp(Finite(settings.referencePercentile, 0.1), 0.0, 10.0);
  k.brightPercentile = std::clamp(Finite(settings.brightPercentile, 97.5), 50.0, 100.0);
  k.axisHypotheses = std::clamp(settings.neutralAxisHypotheses, 16, 100000);
  k.minInlierShare = std::clamp(Finite(settings.minNeutralInlierShare, 0.003), 0.0, 0.5);
  return k;
}

}  // namespace vell::fit_core
