// The frozen spectral look-up table of a roll's spectral conversion: camera
// density (per channel, between densityLow and densityHigh) to the film
// stock's printing density, sampled on an N x N x N grid. Copies are deep;
// the conversion program and the audits hold it through shared ownership.
// Plain data, header only.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

struct SpectralLut {
  std::int32_t version = 0;  // 1 trilinear, 2 tetrahedral interpolation
  std::int32_t edge = 0;     // N, nodes per axis
  std::array<double, 3> densityLow{0.0, 0.0, 0.0};
  std::array<double, 3> densityHigh{0.0, 0.0, 0.0};
  std::array<double, 3> baseApd{0.0, 0.0, 0.0};  // printing density of the film base
  // N^3 * 3 printing densities; node (r, g, b) at ((b * N + g) * N + r) * 3.
  std::vector<float> payload;
  std::string acquisition;
  std::string material;
  std::string inputContract;
  std::string identity;

  friend bool operator==(const SpectralLut&, const SpectralLut&) = default;
};

inline constexpr std::int32_t kSpectralLutMinEdge = 2;
inline constexpr std::int32_t kSpectralLutMaxEdge = 65;

// Version 1 or 2, N from 2 to 65 with exactly N^3 * 3 payload values, each
// finite and not negative (-0 passes), the four texts non-empty, and per
// channel finite densityLow < densityHigh and a finite, non-negative baseApd.
inline bool IsValidSpectralLut(const SpectralLut& lut) {
  if (lut.version != 1 && lut.version != 2) return false;
  if (lut.edge < kSpectralLutMinEdge || lut.edge > kSpectralLutMaxEdge) return false;
  const auto n = static_cast<std::size_t>(lut.edge);
  if (lut.payload.size() != n * n * n * 3) return false;
  for (float v : lut.payload) {
    if (!std::isfinite(v) || v < 0.0f) return false;
  }
  if (lut.acquisition.empty() || lut.material.empty() || lut.inputContract.empty() || lut.identity.empty()) {
    return false;
  }
  for (std::size_t c = 0; c < 3; ++c) {
    const double low = lut.densityLow[c], high = lut.densityHigh[c], base = lut.baseApd[c];
    if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return false;
    if (!std::isfinite(base) || base < 0.0) return false;
  }
  return true;
}

}  // namespace vell
