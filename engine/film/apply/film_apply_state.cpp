#include "engine/film/apply/film_apply_state.h"

namespace vell {
namespace {

bool HasExposure(const FilmApplyState& state, std::size_t frame) {
  return frame < state.exposures.size() && state.exposures[frame].has_value();
}

}  // namespace

int FilmApplyState::FrameApplyKind(const FilmApplyState& state, int frame) {
  if (frame < 0) return 0;
  const auto at = static_cast<std::size_t>(frame);
  switch (state.mode) {
    case Mode::kPositive:
      return at < state.positiveFrames ? 4 : 0;
    case Mode::kBlackWhite:
      return state.bw.valid != 0 && HasExposure(state, at) ? 2 : 0;
    case Mode::kColour:
      if (state.perFrame) return at < state.perFrameSet.size() && state.perFrameSet[at] != 0 ? 3 : 0;
      return state.rollModel.valid && HasExposure(state, at) ? 1 : 0;
  }
  return 0;
}

FilmApplyOptions FilmApplyState::FrameFlag(const FilmApplyState& state, int frame) {
  FilmApplyOptions options;
  options.neutralInverse = state.defaultNeutralInverse;
  if (frame >= 0 && static_cast<std::size_t>(frame) < state.neutralInverse.size() &&
      state.neutralInverse[static_cast<std::size_t>(frame)]) {
    options.neutralInverse = *state.neutralInverse[static_cast<std::size_t>(frame)];
  }
  options.spectralProgram = state.spectralProgram;
  return options;
}

}  // namespace vell
