// The frame analysis of the fitting core: what one frame tells the roll fit.
// The frame's reliable density samples are thinned to a grid (the frame's
// sample image, in the film's own density, lift removed), and the frame's
// least dense content per channel (dMin), its bright extent above it (the
// anchor) and the channel balance of that extent (kGref, green 1) are
// measured on the grid.
#pragma once

#include <opencv2/core/mat.hpp>

#include "engine/film/fit/core/core_fit_constants.h"
#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/roll_film_model.h"

namespace vell::fit_core {

// `samples`: CV_64FC3 densities lifted by `lift`. An empty sample image in
// the result when the frame has no finite sample. The hooks are asked at
// the start and every 16 grid rows.
RollFrameStat AnalyzeFrameSamples(const cv::Mat& samples, double lift, const CoreFitConstants& constants,
                                  const EngineCallHooks& hooks);

}  // namespace vell::fit_core
