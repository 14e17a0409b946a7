// The constants of the fitting core: those the settings carry are read from
// FilmAnalysisSettings here, in one place (film_analysis_settings.h says
// what each means), and held to sane ranges so that a stored record with
// odd values still fits; the rest are fixed.
#pragma once

#include "engine/film/film_analysis_settings.h"

namespace vell::fit_core {

struct CoreFitConstants {
  // Frame analysis.
  int sampleGridEdge = 64;        // samples per side of a frame's sample grid (at most)
  double lowPercentile = 0.1;     // percent: a frame's least dense content (its dMin)
  double brightPercentile = 97.5;  // percent: a frame's bright extent (its anchor)
  // Neutral axis.
  int axisBins = 32;              // green-density bins of the consensus score and the refined axis (fixed)
  int axisHypotheses = 2500;      // lines tried by the consensus search
  double axisTolerance = 0.02;    // density: the least inlier half-width of the axis (fixed)
  double minInlierShare = 0.003;  // of the pooled samples
  int curveKnots = 17;            // knots per channel of the fitted curve (fixed)
};

CoreFitConstants CoreFitConstantsOf(const FilmAnalysisSettings& settings);

}  // namespace vell::fit_core
