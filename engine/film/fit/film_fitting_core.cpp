#include "engine/film/fit/film_fitting_core.h"

#include "engine/film/film_reasons.h"
#include "engine/film/analysis/light_mask.h"
#include "engine/film/fit/core/core_fit_constants.h"
#include "engine/film/fit/core/frame_analysis.h"
#include "engine/film/fit/core/roll_response_fit.h"

namespace vell {
namespace {

// The built-in core: the frame analysis and the colour roll fit of core/;
// the black-and-white roll fit, the anchored-shape refinement and the
// per-frame model are not there yet and say so; the light mask is the rule
// of light_mask.h.
class BuiltInFittingCore final : public FilmFittingCore {
 public:
  RollFilmModel FitRollModel(const RollFitRequest& request, const std::vector<std::int32_t>& frames,
                             const FilmAnalysisSettings& settings, const RollStatisticsSettings&,
                             const EngineCallHooks& hooks) override {
    return fit_core::FitRollResponse(request, frames, fit_core::CoreFitConstantsOf(settings), hooks);
  }

  BwRollFitResult FitBwRollModel(const BwRollFitRequest&, const EngineCallHooks& hooks) override {
    ThrowIfFitCancelled(hooks);
    BwRollFitResult result;
    result.reason = film_reason::kFittingCoreUnavailable;
    return result;
  }

  AnchoredShapeResult CompileAnchoredShape(const AnchoredShapeRequest& request,
                                           const EngineCallHooks& hooks) override {
    ThrowIfFitCancelled(hooks);
    AnchoredShapeResult result;
    result.ok = request.baseline.valid;
    result.reason = film_reason::kFittingCoreUnavailable;
    result.method = kAnchoredShapeMethod;
    result.model = request.baseline;
    return result;
  }

  RollFrameStat AnalyzeFrame(cv::Mat samples, const FilmAnalysisSettings& settings, const EngineCallHooks& hooks,
                             double lift) override {
    return fit_core::AnalyzeFrameSamples(samples, lift, fit_core::CoreFitConstantsOf(settings), hooks);
  }

  // No per-frame model yet: not ok.

  CorePerFrameFit FitPerFrameModel(const RollFrameStat&, const FilmAnalysisSettings&,
                                   const EngineCallHooks& hooks) override {
    ThrowIfFitCancelled(hooks);
    return {};
  }

  cv::Mat LightMask(const cv::Mat& density, const FilmAnalysisSettings& settings) override {
    return LightMaskOfDensity(density, settings);
  }
};

}  // namespace

std::shared_ptr<FilmFittingCore> CreateBuiltInFittingCore() { return std::make_shared<BuiltInFittingCore>(); }

}  // namespace vell
