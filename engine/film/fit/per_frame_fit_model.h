// The per-frame model as the fitting core returns it: per-channel density
// offsets and base slopes, and red and blue ratio tables over a luminance
// axis. The ratios are relative to kBase (the apply multiplies them by the
// red and blue kBase; the per-frame apply parameters store them already
// multiplied).
#pragma once

#include <array>
#include <cstdint>

namespace vell {

inline constexpr int kPerFrameFitBins = 8;

struct PerFrameFitModel {
  std::array<double, 3> dMin{0.0, 0.0, 0.0};
  std::array<double, 3> densityOffset{0.0, 0.0, 0.0};
  std::array<double, 3> kBase{1.0, 1.0, 1.0};
  double anchor = 1.0;
  std::int32_t binCount = 0;  // 2 to 8 from the fit; entries beyond it are ignored
  std::array<double, kPerFrameFitBins> xs{};
  std::array<double, kPerFrameFitBins> kr{};
  std::array<double, kPerFrameFitBins> kb{};
};

}  // namespace vell
