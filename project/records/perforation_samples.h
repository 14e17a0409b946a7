// A frame's perforation lighting: off, automatic, or lit from 1..16 sampled
// spots. Plain data, header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vell {

inline constexpr std::int32_t kPerforationModeAutomatic = 0;  // "automatic_v2"
inline constexpr std::int32_t kPerforationModeSampled = 1;    // "sampled"
inline constexpr std::size_t kPerforationMaxSamples = 16;

struct PerforationSample {
  float x = 0.0f;  // image fractions, 0..1
  float y = 0.0f;
  float radius = 0.0f;  // 0.001..0.25, same units

  friend bool operator==(const PerforationSample&, const PerforationSample&) = default;
};

// Meaningful states: off (not lit, sampled mode, no samples), automatic
// (lit, automatic mode, no samples) and sampled (lit, sampled mode, 1..16
// samples). Anything else is treated as off.
struct PerforationSamples {
  bool illuminate = false;
  std::int32_t mode = kPerforationModeSampled;
  std::vector<PerforationSample> samples;

  friend bool operator==(const PerforationSamples&, const PerforationSamples&) = default;
};

}  // namespace vell
