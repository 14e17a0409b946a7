// The map from output pixels to source positions of a geometry pass: a
// projective map and one radial distortion term per channel, sampled on a
// grid of points per output pixel.
#pragma once

#include <array>
#include <cstdint>

namespace vell {

// One channel's radial model: the offset from the centre (full-source
// pixels) is scaled by `inverseScale`, normalised to radius r by
// `radiusNormaliser`, and stretched by 1 + k1 r + k2 r^2 + k3 r^3 + k4 r^4.
// The defaults are the neutral form (no radial correction).
struct SpatialRadialTerm {
  float centerX = 0.0f;
  float centerY = 0.0f;
  float inverseScale = 1.0f;
  float radiusNormaliser = 1.0f;
  std::array<float, 4> k{0.0f, 0.0f, 0.0f, 0.0f};
};

struct SpatialSourceMap {
  std::int32_t sourceWidth = 0;  // the whole source
  std::int32_t sourceHeight = 0;
  std::int32_t outputWidth = 0;
  std::int32_t outputHeight = 0;
  std::int32_t outputOriginX = 0;  // this output tile in the whole output
  std::int32_t outputOriginY = 0;
  std::int32_t inputOriginX = 0;  // the resident input tile in the whole source
  std::int32_t inputOriginY = 0;
  // Output position in the whole output to source position, row by row.
  std::array<float, 9> projective{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::array<SpatialRadialTerm, 3> radial{};  // R, G, B
  std::int32_t samplesX = 1;  // 1 to 1024
  std::int32_t samplesY = 1;
  // 1: the source covers half a pixel beyond its outer pixel centres, and
  // the sampled region must hold the map's whole footprint.
  std::uint8_t edgeTolerance = 0;
};

}  // namespace vell
