// Whether a newly fitted roll model is, for practical purposes, the same
// film response as the one kept so far: four differences judged against
// fixed tolerances.
#pragma once

#include "engine/film/roll_film_model.h"

namespace vell {

struct RollModelComparison {
  bool comparable = false;  // both valid, with the same non-zero number of profiles
  bool same = false;        // every difference within its tolerance
  double dMinDelta = 0.0;   // largest per-channel |globalDMin difference|
  // Largest |ln ratio| of kRegGref red, kRegGref blue and anchorReg over the
  // frames (values floored at 1e-12).
  double slopeLogRatio = 0.0;
  // RMS density difference of the curves at 32 exposures over the common
  // exposure range; +infinity when no channel gave a finite pair there.
  double curveRms = 0.0;
  double axisDelta = 0.0;  // larger |difference| of exposureAxisLow and exposureAxisHigh
};

// `a`: the model kept so far, `b`: the new one. Same when axisDelta <= 0.08,
// curveRms <= 0.03, slopeLogRatio <= 0.04 and dMinDelta <= 0.02; never when
// the exposure ranges do not overlap (or an axis end is not finite). A NaN
// difference is never within its tolerance.
RollModelComparison CompareRollModels(const RollFilmModel& a, const RollFilmModel& b);

}  // namespace vell
