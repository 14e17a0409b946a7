// One frame's positive on the CPU for the roll's film artifacts: the
// decoded negative cut to the frame's crop, converted to density and run
// through the roll's film model, optionally with the frame's analysis
// samples.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"

namespace vell {

struct FrameSourceContext;

// The frame's own curve replaces the roll curve when the model has one for
// it. Empty when the frame index is outside the model's profiles, the
// frame has no geometry, the decode is empty or the crop is empty. The
// sample output (the admission mask) is released first in every case.
cv::Mat RenderFrameFilmPositiveCpu(const cv::Mat& decoded, const RollFilmModel& model, std::int32_t frameIndex,
                                   const FrameSourceContext& context, const FilmAnalysisSettings& settings,
                                   const std::string& path, cv::Mat* samples = nullptr);

}  // namespace vell
