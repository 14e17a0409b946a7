// The entry of the anchored-shape compile, which refines a baseline roll
// model. The work is the fitting core's; the entry turns a cancellation
// into its result.
#pragma once

#include <memory>

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/film_fitting_core.h"
#include "engine/film/roll_model/anchor_fit_records.h"

namespace vell {

// The core's result unchanged (a null core takes the built-in one). A
// cancellation, before or inside the core, gives ok and refined false,
// reason "cancelled", method "cpu_anchored_shape_v4", no regions or frames
// and the default model; other exceptions pass to the caller.
AnchoredShapeResult CompileAnchoredShape(const AnchoredShapeRequest& request, const EngineCallHooks& hooks,
                                         const std::shared_ptr<FilmFittingCore>& core = nullptr);

}  // namespace vell
