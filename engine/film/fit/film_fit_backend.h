// The film fit backend: the one object every fit of a film model goes
// through. It holds no state beyond its fitting core, so one backend may
// serve any number of fits at once from any threads. No fit operation
// throws: every failure is a reason code in the result.
#pragma once

#include <functional>
#include <memory>

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/film_fit_records.h"
#include "engine/film/fit/film_fitting_core.h"
#include "engine/film/roll_model/anchor_fit_records.h"

namespace vell {

// The operations keep this order.
class FilmFitBackend {
 public:
  virtual ~FilmFitBackend() = default;
  virtual SpectralResponseFit FitSpectralResponse(const SpectralResponseFitRequest& request) = 0;
  virtual FrozenSpectralLutResult BuildFrozenSpectralLut(const FrozenSpectralLutRequest& request,
                                                         const FrozenSpectralLutCallbacks& callbacks) = 0;
  virtual PerFrameFitResult FitPerFrameModel(const PerFrameFitRequest& request, const EngineCallHooks& hooks) = 0;
  virtual FilmFitResult FitRollModel(const RollFitRequest& request, const EngineCallHooks& hooks) = 0;
  virtual FilmFitResult FitNeutralReference(const NeutralReferenceRequest& request,
                                            const EngineCallHooks& hooks) = 0;
  virtual FilmFitResult FitDualAnchorModel(const AnchorFitRequest& request, const EngineCallHooks& hooks) = 0;
  virtual BwRollFitResult FitBwRollModel(const BwRollFitRequest& request, const EngineCallHooks& hooks) = 0;
};

// The colour-chart reference fit the backend runs for FitNeutralReference.
// The built-in one answers "neutral_reference_unavailable" until the chart
// locator and reference fit arrive; tests pass their own.
using NeutralReferenceFit = std::function<FilmFitResult(const NeutralReferenceRequest&, const EngineCallHooks&)>;
// The dual-anchor fit behind FitDualAnchorModel, BuildDualAnchorModel
// unless a test passes its own; its result is handed back unchanged.
using DualAnchorFit = std::function<FilmFitResult(const AnchorFitRequest&, const EngineCallHooks&)>;

class CpuFilmFitBackend final : public FilmFitBackend {
 public:
  // Null arguments take the built-in ones.
  explicit CpuFilmFitBackend(std::shared_ptr<FilmFittingCore> core = nullptr,
                             NeutralReferenceFit neutralReference = nullptr, DualAnchorFit dualAnchor = nullptr);

  SpectralResponseFit FitSpectralResponse(const SpectralResponseFitRequest& request) override;
  FrozenSpectralLutResult BuildFrozenSpectralLut(const FrozenSpectralLutRequest& request,
                                                 const FrozenSpectralLutCallbacks& callbacks) override;
  PerFrameFitResult FitPerFrameModel(const PerFrameFitRequest& request, const EngineCallHooks& hooks) override;
  FilmFitResult FitRollModel(const RollFitRequest& request, const EngineCallHooks& hooks) override;
  FilmFitResult FitNeutralReference(const NeutralReferenceRequest& request, const EngineCallHooks& hooks) override;
  FilmFitResult FitDualAnchorModel(const AnchorFitRequest& request, const EngineCallHooks& hooks) override;
  BwRollFitResult FitBwRollModel(const BwRollFitRequest& request, const EngineCallHooks& hooks) override;

 private:
  std::shared_ptr<FilmFittingCore> core_;
  NeutralReferenceFit neutralReference_;
  DualAnchorFit dualAnchor_;
};

}  // namespace vell
