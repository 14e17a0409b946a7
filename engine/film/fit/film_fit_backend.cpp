#include "engine/film/fit/film_fit_backend.h"

#include <exception>
#include <utility>

#include "engine/film/film_reasons.h"
#include "engine/film/per_frame/per_frame_model_operation.h"
#include "engine/film/roll_model/dual_anchor_model.h"

namespace vell {
namespace {

constexpr const char* kMethodCpu = "cpu";
constexpr const char* kMethodNeutralReference = "cpu_neutral_reference_v2";
constexpr const char* kDetectorNeutralReference = "native_chart_locator+classic24_geometry";

bool CancelledBeforeStart(const EngineCallHooks& hooks) { return hooks.isCancelled && hooks.isCancelled(); }

FilmFitResult CancelledResult() {
  FilmFitResult result;
  result.reason = film_reason::kCancelled;
  return result;
}

bool HasUsablePlacement(const NeutralReferenceRequest& request) {
  for (const ChartPlacement& placement : request.chartPlacements) {
    if (placement.usable != 0) return true;
  }
  return false;
}

FilmFitResult NeutralReferenceUnavailable(const NeutralReferenceRequest&, const EngineCallHooks&) {
  FilmFitResult result;
  result.reason = film_reason::kNeutralReferenceUnavailable;
  return result;
}

}  // namespace

CpuFilmFitBackend::CpuFilmFitBackend(std::shared_ptr<FilmFittingCore> core, NeutralReferenceFit neutralReference,
                                     DualAnchorFit dualAnchor)
    : core_(core ? std::move(core) : CreateBuiltInFittingCore()),
      neutralReference_(neutralReference ? std::move(neutralReference) : NeutralReferenceFit(NeutralReferenceUnavailable)),
      dualAnchor_(dualAnchor ? std::move(dualAnchor) : DualAnchorFit(BuildDualAnchorModel)) {}

SpectralResponseFit CpuFilmFitBackend::FitSpectralResponse(const SpectralResponseFitRequest&) {
  SpectralResponseFit result;
  result.reason = film_reason::kFittingCoreUnavailable;
  return result;
}

FrozenSpectralLutResult CpuFilmFitBackend::BuildFrozenSpectralLut(const FrozenSpectralLutRequest&,
                                                                  const FrozenSpectralLutCallbacks&) {
  FrozenSpectralLutResult result;
  result.reason = film_reason::kFittingCoreUnavailable;
  return result;
}

PerFrameFitResult CpuFilmFitBackend::FitPerFrameModel(const PerFrameFitRequest& request,
                                                      const EngineCallHooks& hooks) {
  return RunPerFrameModelOperation(request, *core_, hooks);
}

FilmFitResult CpuFilmFitBackend::FitRollModel(const RollFitRequest& request, const EngineCallHooks& hooks) {
  FilmFitResult result;
  if (CancelledBeforeStart(hooks)) return CancelledResult();
  try {
    ThrowIfFitCancelled(hooks);
    RollFilmModel model;
    if (request.restrictToSelection == 1) {
      ThrowIfFitCancelled(hooks);
      model = core_->FitRollModel(request, request.selectedFrames, request.settings, request.statistics, hooks);
    } else {
      ThrowIfFitCancelled(hooks);
      const std::vector<std::int32_t> allFrames;
      ThrowIfFitCancelled(hooks);
      model = core_->FitRollModel(request, allFrames, request.settings, request.statistics, hooks);
    }
    result.model = std::move(model);
    ThrowIfFitCancelled(hooks);
    result.ok = result.model.valid;
    if (result.ok) {
      result.reason.clear();
    } else {
      result.reason = result.model.versionText.empty() ? std::string(film_reason::kInvalidRollModel)
                                                       : result.model.versionText;
    }
    result.method = kMethodCpu;
  } catch (const FilmFitCancelled&) {
    return CancelledResult();
  } catch (const std::exception& error) {
    result.ok = false;
    result.reason = ExceptionReason(error);
  } catch (...) {
    result.ok = false;
    result.reason = film_reason::kFitException;
  }
  return result;
}

FilmFitResult CpuFilmFitBackend::FitNeutralReference(const NeutralReferenceRequest& request,
                                                     const EngineCallHooks& hooks) {
  FilmFitResult result;
  if (CancelledBeforeStart(hooks)) return CancelledResult();
  result.method = kMethodNeutralReference;
  result.detector = kDetectorNeutralReference;
  if (!HasUsablePlacement(request) && request.checkerModel.empty()) {
    result.reason = film_reason::kColourCheckerModelRequired;
    return result;
  }
  try {
    ThrowIfFitCancelled(hooks);
    FilmFitResult fitted = neutralReference_(request, hooks);
    result.model = std::move(fitted.model);
    result.diagnosticValues = std::move(fitted.diagnosticValues);
    result.frameDiagnostics = std::move(fitted.frameDiagnostics);
    result.acceptedRows = fitted.acceptedRows;
    result.shapeResidualP95 = fitted.shapeResidualP95;
    result.reason = std::move(fitted.reason);
    ThrowIfFitCancelled(hooks);
    result.ok = result.model.valid;
  } catch (const FilmFitCancelled&) {
    return CancelledResult();
  } catch (const std::exception& error) {
    result.ok = false;
    result.reason = ExceptionReason(error);
  } catch (...) {
    result.ok = false;
    result.reason = film_reason::kNeutralReferenceException;
  }
  return result;
}

FilmFitResult CpuFilmFitBackend::FitDualAnchorModel(const AnchorFitRequest& request,
                                                    const EngineCallHooks& hooks) {
  try {
    return dualAnchor_(request, hooks);
  } catch (const std::exception& error) {
    FilmFitResult result;
    result.reason = ExceptionReason(error);
    return result;
  } catch (...) {
    FilmFitResult result;
    result.reason = film_reason::kDualAnchorException;
    return result;
  }
}

BwRollFitResult CpuFilmFitBackend::FitBwRollModel(const BwRollFitRequest& request, const EngineCallHooks& hooks) {
  try {
    return core_->FitBwRollModel(request, hooks);
  } catch (const FilmFitCancelled&) {
    BwRollFitResult result;
    result.reason = film_reason::kCancelled;
    return result;
  } catch (const std::exception& error) {
    BwRollFitResult result;
    result.reason = ExceptionReason(error);
    return result;
  } catch (...) {
    BwRollFitResult result;
    result.reason = film_reason::kFitException;
    return result;
  }
}

}  // namespace vell
