#include "engine/film/fit/film_fitting_core.h"

#include "engine/film/film_reasons.h"
#include "engine/film/analysis/light_mask.h"

namespace vell {
namespace {

// The built-in core until the roll fits arrive: the roll fits report that
// they are not there, the frame analysis and per-frame fit answer nothing;
// the light mask is the simple rule of light_mask.h.
class BuiltInFittingCore final : public FilmFittingCore {
 public:
  RollFilmModel FitRollModel(const RollFitRequest&, const std::vector<std::int32_t>&, const FilmAnalysisSettings&,
                             const RollStatisticsSettings&, const EngineCallHooks& hooks) override {
    ThrowIfFitCancelled(hooks);
    RollFilmModel model;
    model.versionText = film_reason::kFittingCoreUnavailable;
    return model;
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

  // No frame analysis or per-frame model yet: an empty sample image and a
  // model that is not ok.
  RollFrameStat AnalyzeFrame(cv::Mat, const FilmAnalysisSettings&, const EngineCallHooks& hooks, double) override {
    ThrowIfFitCancelled(hooks);
    return {};
  }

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
