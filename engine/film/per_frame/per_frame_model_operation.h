// The per-frame operation of the film fit backend: in mode 0 a frame's
// statistics for the roll fit, in mode 1 the frame's own film model,
// measured from the paired images when the request carries them (film
// base, paired density block, its neutral-region corrections when a
// companion with its own film base and a display configuration are given,
// scene exposure) and fitted by the fitting
// core otherwise or when the measurement gives no valid block (with the
// gray axis completing it). Any other mode succeeds with nothing to do.
#pragma once

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/film_fit_records.h"
#include "engine/film/fit/film_fitting_core.h"

namespace vell {

// Never throws: failures, cancellation included, are the result's reason.
PerFrameFitResult RunPerFrameModelOperation(const PerFrameFitRequest& request, FilmFittingCore& core,
                                            const EngineCallHooks& hooks);

}  // namespace vell
