// The gray axis of a core-fitted per-frame model: a neutral axis of the
// frame in log transmittance with a confidence weight, which the per-frame
// apply uses to pull red and blue towards the measured neutral. The weight
// falls when the colour balance differs between the squares of a coarse
// checkerboard, when the smooth floor changes the channel ranges much, when
// few grid positions give samples or when the neutral bins are weak.
#pragma once

#include <opencv2/core/mat.hpp>

#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/per_frame/neutral_axis_bins.h"

namespace vell {

// The stage "per_frame_gray_axis" (index -1). `image`: linear
// transmittance, CV_32FC3. Reads dMin, neutralDensityOff, anchor,
// floorShift, adx10Scale, aeGain, transmittanceOffset and the transmittance
// floors of `params`. All zeros (no gray axis) on any shortage;
// cancellation throws FilmFitCancelled.
GrayAxisParams FitPerFrameGrayAxis(const cv::Mat& image, const PerFrameApplyParams& params,
                                   const EngineCallHooks& hooks);

// Whether the low and high gray bins can carry an axis: both found and the
// high bin's green at least 0.08 above the low one's.
bool GrayBinsSeparated(const GrayBin& lo, const GrayBin& hi);

}  // namespace vell
