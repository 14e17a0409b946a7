// The roll fit of the fitting core: one film response for a colour-negative
// roll from its frames' sample images. The roll's reference density is the
// least dense content of all its frames; the neutral axis (neutral_axis.h),
// sought among the cells inside uniform regions (an edge cell mixes two
// surfaces), tells which red and blue densities a grey of each green
// density has; the curve maps each channel's density to one exposure scale
// through that axis, so that greys come out neutral, linear in green
// density above the reference (the frame's auto exposure sets the gain).
// Each frame then gets the roll's curve moved along the exposure scale by
// its median density's distance from the roll's typical frame (frameCurvesV1),
// as a printer corrects a frame's exposure. The model renders through the
// roll apply: calibrated density kRegGref (D + floorShift - dMin) per
// channel, the knots to exposure, the code mapping. The model's curve
// carries the pooled sample count (trainCount), the share of the samples'
// spread that lies along the axis (explainedVariance), the axis direction
// and its centre (principalAxis, pcaCenter), and versionText names the fit.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/film/fit/core/core_fit_constants.h"
#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/film_fit_records.h"

namespace vell::fit_core {

inline constexpr const char* kRollResponseVersion = "neutral_axis_consensus_v1";

// `frames`: the frames that take part (indices into request.frames), empty
// for all. The model carries a profile for every frame of the request.
// Invalid, with its reason in versionText, when no frame has samples
// ("no_usable_frames"), the samples span no density range
// ("no_density_range", blank or clipped frames) or no neutral axis is found
// ("no_neutral_axis").
RollFilmModel FitRollResponse(const RollFitRequest& request, const std::vector<std::int32_t>& frames,
                              const CoreFitConstants& constants, const EngineCallHooks& hooks);

}  // namespace vell::fit_core
