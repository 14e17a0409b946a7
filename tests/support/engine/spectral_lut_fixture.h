// Synthetic frozen spectral tables for the conversion tests and benchmarks:
// a curved, cross-coupled table whose trilinear and tetrahedral lookups
// differ, and an affine one that both interpolations reproduce exactly, so
// conversions through it can be derived by hand.
#pragma once

#include <cmath>
#include <cstddef>

#include "project/records/spectral_lut.h"

namespace vell::testing {

inline SpectralLut SpectralLutShell(int version, int edge) {
  SpectralLut lut;
  lut.version = version;
  lut.edge = edge;
  lut.densityLow = {0.1, 0.2, 0.3};
  lut.densityHigh = {2.6, 2.7, 2.8};  // every span 2.5
  lut.baseApd = {0.2, 0.5, 0.7};
  lut.acquisition = "acquisition-test";
  lut.material = "material-test";
  lut.inputContract = "contract-test";
  lut.identity = "identity-test";
  lut.payload.resize(static_cast<std::size_t>(edge) * edge * edge * 3);
  return lut;
}

// Node (r, g, b) at camera densities d_c = low_c + span_c * node_c / (N - 1):
// payload_c = base_c + 0.3 + 0.9 d_c + 0.05 d_{c+1}^2 + 0.02 sin(3 d_{c+2})
// + 0.08 d_c d_{c+1} (the product couples the axes, so the two
// interpolations differ).
inline SpectralLut CurvedSpectralLut(int version, int edge) {
  SpectralLut lut = SpectralLutShell(version, edge);
  const int n = edge;
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const int node[3] = {r, g, b};
        double d[3];
        for (int c = 0; c < 3; ++c) {
          d[c] = lut.densityLow[static_cast<std::size_t>(c)] +
                 (lut.densityHigh[static_cast<std::size_t>(c)] - lut.densityLow[static_cast<std::size_t>(c)]) *
                     node[c] / (n - 1);
        }
        const std::size_t at = ((static_cast<std::size_t>(b) * n + g) * n + r) * 3;
        for (int c = 0; c < 3; ++c) {
          const double value = lut.baseApd[static_cast<std::size_t>(c)] + 0.3 + 0.9 * d[c] +
                               0.05 * d[(c + 1) % 3] * d[(c + 1) % 3] + 0.02 * std::sin(3.0 * d[(c + 2) % 3]) +
                               0.08 * d[c] * d[(c + 1) % 3];
          lut.payload[at + static_cast<std::size_t>(c)] = static_cast<float>(value);
        }
      }
    }
  }
  return lut;
}

// payload_c = base_c + slope_c * node_c / (N - 1): each channel's printing
// density above the base is slope_c times its own table coordinate t_c in
// [0, 1], exactly, between the nodes too.
inline SpectralLut AffineSpectralLut(int version, int edge, const double (&slope)[3]) {
  SpectralLut lut = SpectralLutShell(version, edge);
  const int n = edge;
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const int node[3] = {r, g, b};
        const std::size_t at = ((static_cast<std::size_t>(b) * n + g) * n + r) * 3;
        for (int c = 0; c < 3; ++c) {
          lut.payload[at + static_cast<std::size_t>(c)] = static_cast<float>(
              lut.baseApd[static_cast<std::size_t>(c)] + slope[c] * node[c] / (n - 1));
        }
      }
    }
  }
  return lut;
}

}  // namespace vell::testing
