// A roll's base density per channel measured from all its frames at once:
// the lowest tail of each frame's admitted density samples is kept, a
// percentile of that tail taken per frame, and the median over the frames
// is the roll's value. Frames run on short-lived threads drawn from the
// process-wide thread budget, one frame at a time per thread; the result
// does not depend on how many threads there are.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/analysis/roll_statistics_settings.h"

namespace vell {

// (red, green, blue): (0, 0, 0) without contributing frames. A frame takes
// part when its enable flag is nonzero (a frame without a flag does not);
// with `subtractFloorShift`, its floorShift is subtracted from its samples.
// The hooks are asked at the start, per frame, every 32 rows of a frame's
// scan and per frame of the aggregation, from every worker thread. A
// cancellation ends the call with FilmFitCancelled, and any exception of a
// worker is rethrown, once every thread has been joined; a thread that
// cannot start throws std::system_error("thread constructor failed") after
// the others have finished the frames they took.
std::array<double, 3> RunPerFrameParallel(const std::vector<RollFrameStat>& frames,
                                          const std::vector<std::uint8_t>& enabled,
                                          const RollStatisticsSettings& statistics, const EngineCallHooks& hooks,
                                          bool subtractFloorShift);

// Test seam: asked before each worker thread starts (0, 1, ...); false
// makes that start fail as when the system refuses a thread. Returns the
// previous check; null restores the default.
using FanOutThreadStartCheck = bool (*)(int worker);
FanOutThreadStartCheck SetFanOutThreadStartCheckForTesting(FanOutThreadStartCheck check);

}  // namespace vell
