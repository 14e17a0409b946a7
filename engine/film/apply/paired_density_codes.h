// The code mapping of a frame's paired density block: a density triple to
// 10-bit ADX codes, so that the film base maps to code 95 and mid-gray to
// code 445. The per-frame film apply and the paired stages read densities
// this way. Also the block's neutral record and its adjustment for a
// transmittance offset and floor.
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

// The block a paired measurement returns when it cannot measure: all zero
// but unit axis slopes and green remap scale. It fails
// IsFiniteFilmApplyParams (its spans are 0).
PairedDensityAdxParams NeutralPairedDensityParams();

// Moves a valid block's base and gray levels to where their green densities
// land once the transmittance is raised by `offset` and held at least at
// `floor` (through the process-wide density conversion), and takes the
// corrections measured that way as its neutral correction. Nothing changes
// unless offset or floor is positive, or when the adjusted block would not
// be valid.
void AdjustPairedParamsForOffset(PairedDensityAdxParams& block, float offset, float floor);

}  // namespace vell
