#include "engine/film/roll_model/anchored_shape_compile.h"

#include "engine/film/film_reasons.h"

namespace vell {

AnchoredShapeResult CompileAnchoredShape(const AnchoredShapeRequest& request, const EngineCallHooks& hooks,
                                         const std::shared_ptr<FilmFittingCore>& core) {
  try {
    ThrowIfFitCancelled(hooks);
    const std::shared_ptr<FilmFittingCore> used = core ? core : CreateBuiltInFittingCore();
    return used->CompileAnchoredShape(request, hooks);
  } catch (const FilmFitCancelled&) {
    AnchoredShapeResult result;
    result.reason = film_reason::kCancelled;
    result.method = kAnchoredShapeMethod;
    return result;
  }
}

}  // namespace vell
