// The preview auto exposure of a black-and-white frame: its calibration
// area converted with the roll's black-and-white calibration, then either
// the frame auto-exposure estimate of the converted codes or, in grade
// mode, an adaptive paper grade from the densities of a coarse grid of
// blocks (print level, black point and two contrasts).
#pragma once

#include <optional>

#include <opencv2/core/mat.hpp>

#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/bw_calibration.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/analysis/frame_crop.h"

namespace vell {

// The neutral grade: print level 590, no black density, contrasts 1.
BwGrade NeutralBwGrade();

// The paper grade of gray codes (first channel of CV_32FC3) converted with
// `params` without film curve: per-block median densities of a grid of at
// most 512 blocks along the longer side, their black point, range and edge
// spread. None when the grid is empty or a block holds no finite density.
std::optional<BwGrade> BwPaperGrade(const cv::Mat& codes, const BwApplyParams& params, bool filmCurve);

// Exposure mode: (aePMin, aeGain) of the converted crop, no grade. Grade
// mode: (95, 1) with the grade. Every failure gives the neutral result
// (95, 1), in grade mode with the neutral grade once the crop is made;
// nothing is thrown and nothing can be cancelled.
AeResult EstimateBwPreviewExposure(const cv::Mat& transmittance, const BwCalibration& calibration, int frameIndex,
                                   const FrameCropGeometry& crop, const FilmAnalysisSettings& settings,
                                   bool filmCurve, bool gradeMode);

}  // namespace vell
