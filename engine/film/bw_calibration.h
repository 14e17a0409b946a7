// The black-and-white roll model: one reference density for the roll and,
// per frame, the floor shift and scale of its net density.
#pragma once

#include <cstdint>
#include <vector>

namespace vell {

struct BwFrameProfile {
  float floorShift = 0.0f;
  float densityScale = 0.0f;
};

struct BwCalibration {
  float lowAnchor = 0.0f;
  float transmittanceOffset = 0.0f;
  std::vector<BwFrameProfile> profiles;  // one per frame
  std::uint8_t valid = 0;
};

}  // namespace vell
