// The roll's film apply state as the renderers read it: a colour state (the
// roll model with each frame's exposure, or per-frame parameters with the
// frames that use them), a black-and-white state, or a positive roll. Film
// processing fills it; renderers share it read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/compute/interface/apply_backend.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/bw_calibration.h"
#include "engine/film/roll_film_model.h"

namespace vell {

struct FilmApplyState {
  enum class Mode { kColour, kBlackWhite, kPositive };
  Mode mode = Mode::kColour;

  // Colour: a roll model, or per-frame parameters when `perFrame` is set.
  RollFilmModel rollModel;
  bool perFrame = false;
  std::vector<PerFrameApplyParams> perFrameParams;  // one per frame
  std::vector<std::uint8_t> perFrameSet;             // non-zero: the frame uses its parameters
  std::uint8_t defaultNeutralInverse = 0;
  std::vector<std::optional<std::uint8_t>> neutralInverse;  // a frame's own flag
  std::shared_ptr<const FrozenSpectralLut> spectralProgram;

  // Black-and-white.
  BwCalibration bw;
  bool defaultFilmCurve = false;
  std::vector<std::optional<bool>> filmCurve;  // a frame's own flag

  // One exposure per frame of a roll model or black-and-white calibration.
  std::vector<std::optional<AeResult>> exposures;

  // Positive rolls: the number of frame entries.
  std::size_t positiveFrames = 0;

  // Which apply a frame takes: 0 none, 1 colour roll model, 2
  // black-and-white, 3 colour per-frame model, 4 positive. A roll model or
  // calibration frame needs its exposure (the branch then reads the frame's
  // profile, which must exist); a per-frame frame needs to be in the set.
  static int FrameApplyKind(const FilmApplyState& state, int frame);
  // The frame's film apply options: its neutral-inverse flag (the state's
  // default without one) and the state's spectral program.
  static FilmApplyOptions FrameFlag(const FilmApplyState& state, int frame);
};

}  // namespace vell
