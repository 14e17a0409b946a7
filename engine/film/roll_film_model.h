// The roll's film model as the CPU frame positive reads it: one response
// curve per roll (or per frame), and each frame's calibrated-density
// profile.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vell {

// Density-to-exposure response of a film, per channel.
struct DensityResponseCurve {
  std::int32_t responseModelVersion = 0;
  std::array<double, 3> dMin{0.0, 0.0, 0.0};
  // Per channel: density knots (ascending) and the exposure at each.
  std::vector<float> densityR, densityG, densityB;
  std::vector<float> xR, xG, xB;
  float exposureAxisLow = 0.0f;
  float exposureAxisHigh = 1.0f;
  float transmittanceOffset = 0.0f;  // added to every channel when positive
  std::array<float, 3> transmittanceFloorSeed{0.0f, 0.0f, 0.0f};
  bool valid = true;  // meaningful for per-frame parameter sets
};

// One frame's calibrated-density profile.
struct RollFrameProfile {
  std::array<float, 3> kRegGref{1.0f, 1.0f, 1.0f};
  float anchorReg = 0.0f;
  float floorShift = 0.0f;
  float confidence = 0.0f;
  std::int32_t candidateCount = 0;
  std::int32_t brightCount = 0;
};

struct RollFilmModel {
  std::vector<RollFrameProfile> profiles;            // one per frame
  std::vector<DensityResponseCurve> perFrameParams;  // fitted per frame, may be empty
  DensityResponseCurve defaultParams;
};

// The density-to-code mapping of the analysis settings.
struct FilmAnalysisSettings {
  float adx10Scale = 590.0f;
  float adx10Offset = 95.0f;
};

}  // namespace vell
