// The call hooks every fit and analysis stage of the film layer runs under:
// cancellation (which may wait at a scheduler checkpoint), stage timing and
// the reason text of an exception that escaped a fit.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "foundation/threads/cancel_token.h"

namespace vell {

struct EngineCallHooks {
  // True when the work is no longer wanted.
  std::function<bool()> isCancelled;
  // Scheduler checkpoint: may block while more urgent work runs; false when
  // the work is cancelled.
  std::function<bool()> mayContinue;
  // The duration of each timed stage in milliseconds. May be called from
  // several threads at once (the per-frame fan-out's workers).
  std::function<void(const char* stage, int index, double elapsedMs)> onStageTimed;

  // Hooks whose isCancelled reads the caller's cancellation token.
  static EngineCallHooks ForToken(CancelToken cancel);
};

// What a cancelled fit throws; its message is "cancelled".
class FilmFitCancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Throws FilmFitCancelled when isCancelled answers true, when mayContinue
// answers false, or when isCancelled answers true after the checkpoint (the
// checkpoint may have waited).
void ThrowIfFitCancelled(const EngineCallHooks& hooks);

// The reason code of an exception caught around a fit: its message, or
// "fit_exception" when the message is empty.
std::string ExceptionReason(const std::exception& error);

// Times one stage from construction to destruction, by any path, and hands
// the milliseconds to onStageTimed when it is set. A callback that throws
// is ignored.
class FitStageTimer {
 public:
  // The hooks must outlive the timer.
  FitStageTimer(const EngineCallHooks& hooks, const char* stage, int index);
  FitStageTimer(EngineCallHooks&&, const char*, int) = delete;
  ~FitStageTimer();
  FitStageTimer(const FitStageTimer&) = delete;
  FitStageTimer& operator=(const FitStageTimer&) = delete;

 private:
  const EngineCallHooks& hooks_;
  const char* stage_;
  int index_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vell
