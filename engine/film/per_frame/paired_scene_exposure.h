// The exposure of a paired per-frame model: the working image rendered to
// ADX codes through the frame's paired density block (with its
// transmittance offset and floors) and measured by the frame auto-exposure
// estimator.
#pragma once

#include <opencv2/core/mat.hpp>

#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/fit/engine_call_hooks.h"

namespace vell {

// The stage "paired_scene_exposure" (index -1). `working`: linear
// transmittance, CV_32FC3. Sets `params`' aePMin and aeGain when the codes
// are all finite and the estimated gain is positive and finite; changes
// nothing else. Cancellation throws FilmFitCancelled.
void EstimatePairedSceneExposure(const cv::Mat& working, const FilmAnalysisSettings& settings,
                                 const EngineCallHooks& hooks, PerFrameApplyParams& params);

}  // namespace vell
