// The numerical fitting core behind the film fit backend: the frame
// analysis, the roll and black-and-white roll fits, the anchored-shape
// compile and the light mask of a frame. The backend takes a core at
// construction so that tests can script one. The built-in core analyses
// frames and fits colour rolls with the neutral-axis fit of core/ (the roll
// response algorithms 1, legacy PCA, and 5, neutral-mask PCA, both run this
// one fit); its black-and-white roll fit and per-frame model answer
// "fitting_core_unavailable" or not ok until they arrive, its anchored-shape
// compile hands the baseline back with that reason, and its light mask is
// LightMaskOfDensity. Order statistics go through PartialSelect
// (partial_selection.h), never through the core.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/film_fit_records.h"
#include "engine/film/roll_model/anchor_fit_records.h"

namespace vell {

class FilmFittingCore {
 public:
  virtual ~FilmFittingCore() = default;

  // `frames`: the request's selection, or empty for every frame. An invalid
  // model may carry its reason code in versionText. Cancellation leaves as
  // FilmFitCancelled.
  virtual RollFilmModel FitRollModel(const RollFitRequest& request, const std::vector<std::int32_t>& frames,
                                     const FilmAnalysisSettings& settings,
                                     const RollStatisticsSettings& statistics, const EngineCallHooks& hooks) = 0;
  virtual BwRollFitResult FitBwRollModel(const BwRollFitRequest& request, const EngineCallHooks& hooks) = 0;
  // Refines the request's baseline roll model (method
  // "cpu_anchored_shape_v4"); not refined, the baseline comes back
  // unchanged with the core's reason. Cancellation leaves as
  // FilmFitCancelled.
  virtual AnchoredShapeResult CompileAnchoredShape(const AnchoredShapeRequest& request,
                                                   const EngineCallHooks& hooks) = 0;
  // A frame's statistics for the roll fit from its reliable density
  // samples (CV_64FC3, lifted by `lift` so that none is negative). An empty
  // sample image in the result: the frame could not be analysed.
  virtual RollFrameStat AnalyzeFrame(cv::Mat samples, const FilmAnalysisSettings& settings,
                                     const EngineCallHooks& hooks, double lift) = 0;
  // The per-frame model of an analysed frame; not ok when none fits.
  virtual CorePerFrameFit FitPerFrameModel(const RollFrameStat& frame, const FilmAnalysisSettings& settings,
                                           const EngineCallHooks& hooks) = 0;
  // `density`: CV_64FC3, no value negative. CV_8UC1 of its size: 0 where
  // the light source is seen through the film, non-zero on film.
  virtual cv::Mat LightMask(const cv::Mat& density, const FilmAnalysisSettings& settings) = 0;
};

// The core the program runs with.
std::shared_ptr<FilmFittingCore> CreateBuiltInFittingCore();

}  // namespace vell
