// The roll statistics parameters the calibration run fills for a roll fit.
// The per-frame fan-out reads the two percentiles below.
#pragma once

namespace vell {

struct RollStatisticsSettings {
  double tailPercentile = 0.0;   // percent of each frame's lowest values kept per channel
  double framePercentile = 0.0;  // percent within each frame's kept tail
};

}  // namespace vell
