// The paired per-frame measurement: a frame's density range, neutral axis
// and mid-gray level measured straight into the paired density block that
// the per-frame applies read. With a companion capture of the same frame
// (its own film base known), the red and blue range and the neutral axis
// are refitted on the pixels the companion shows to be neutral highlights.
#pragma once

#include <span>

#include <opencv2/core/mat.hpp>

#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/partial_selection.h"
#include "engine/film/per_frame/per_frame_film_base.h"

namespace vell {

// The admission mask (CV_8UC1, 1 admitted) of the image reduced by taking
// every `step`-th pixel of every `step`-th row: ceil(rows / step) by
// ceil(cols / step). `image`: transmittance, CV_32FC3; `step` >= 1.
cv::Mat BuildAnalysisSampleMask(const cv::Mat& image, int step, const EngineCallHooks& hooks);

// The mid-gray level of the block from the frame's typical normalised
// luminance v: 0.54 + 0.2 (v - 0.54), held to [0.42, 0.66].
float PairedGrayLevel(float typicalLuminance);

// The stage "paired_density_adx" (index -1). Images: transmittance,
// CV_32FC3; the film bases as MeasurePerFrameFilmBase gives them. The
// companion is used when its film base is present and it has the working
// image's size. `nativeRefit` is cleared at entry and set when the
// companion refit ("native_film_base_samples") took effect. Returns the
// neutral record (which is not a valid block) when the frame cannot be
// measured; cancellation throws FilmFitCancelled.
PairedDensityAdxParams FitPairedDensityAdx(const cv::Mat& working, const FilmBaseEstimate& workingBase,
                                           const EngineCallHooks& hooks, const cv::Mat& companion,
                                           const FilmBaseEstimate& companionBase, bool& nativeRefit);

// Refits the red and blue range and the neutral axis of a valid block on
// the working samples whose companion samples (density above the
// companion's film base, index for index) are neutral highlights. False,
// and the block unchanged, when there are too few or the refit block is not
// valid.
bool FitNativeFilmBaseSamples(std::span<const RgbSample> working, std::span<const RgbSample> native,
                              PairedDensityAdxParams& block, const EngineCallHooks& hooks);

}  // namespace vell
