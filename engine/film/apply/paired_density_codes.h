// The code mapping of a frame's paired density block: a density triple to
// 10-bit ADX codes, so that the film base maps to code 95 and mid-gray to
// code 445. The per-frame film apply and the paired stages read densities
// this way.
#pragma once

#include <array>

#include "engine/film/apply/per_frame_apply_params.h"

namespace vell {

// Per channel x = (d - origin) / span; inside [0, 1] the channel's quadratic
// neutral map, continued linearly outside; red and blue follow green's remap
// and lose the block's neutral correction at their green level. All single
// precision; red, green, blue out.
std::array<float, 3> MapPairedDensityToCodes(const PairedDensityAdxParams& block, float densityR, float densityG,
                                             float densityB);

}  // namespace vell
