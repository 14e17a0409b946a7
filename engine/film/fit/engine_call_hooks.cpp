#include "engine/film/fit/engine_call_hooks.h"

#include <utility>

#include "engine/film/film_reasons.h"

namespace vell {

EngineCallHooks EngineCallHooks::ForToken(CancelToken cancel) {
  EngineCallHooks hooks;
  if (cancel) hooks.isCancelled = [cancel = std::move(cancel)] { return cancel.Cancelled(); };
  return hooks;
}

const char* FilmFitCancelled::what() const noexcept { return film_reason::kCancelled; }

void ThrowIfFitCancelled(const EngineCallHooks& hooks) {
  if (hooks.isCancelled && hooks.isCancelled()) throw FilmFitCancelled();
  if (hooks.mayContinue && !hooks.mayContinue()) throw FilmFitCancelled();
  if (hooks.isCancelled && hooks.isCancelled()) throw FilmFitCancelled();
}

std::string ExceptionReason(const std::exception& error) {
  const char* message = error.what();
  if (message != nullptr && message[0] != '\0') return message;
  return film_reason::kFitException;
}

FitStageTimer::FitStageTimer(const EngineCallHooks& hooks, const char* stage, int index)
    : hooks_(hooks), stage_(stage), index_(index), start_(std::chrono::steady_clock::now()) {}

FitStageTimer::~FitStageTimer() {
  if (!hooks_.onStageTimed) return;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const double ms =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1000000.0;
  try {
    hooks_.onStageTimed(stage_, index_, ms);
  } catch (...) {
    // A faulty timing callback must not disturb the stage it timed.
  }
}

}  // namespace vell
