#include "engine/film/apply/paired_density_codes.h"

#include <algorithm>
#include <cmath>

#include "engine/film/density/transmittance_density.h"

namespace vell {

std::array<float, 3> MapPairedDensityToCodes(const PairedDensityAdxParams& b, float densityR, float densityG,
                                             float densityB) {
  const float d[3] = {densityR, densityG, densityB};
  float x[3];
  float mapped[3];
  for (int c = 0; c < 3; ++c) {
    x[c] = (d[c] - b[c]) / b[3 + c];
    const float k = std::clamp(x[c], 0.0f, 1.0f);
    const float slope = b[6 + c];
    const float offset = b[9 + c];
    const float bend = b[12 + c];
    mapped[c] = offset + k * (slope + bend * k) + (x[c] - k) * (slope + 2.0f * bend * k);
  }
  const float baseLevel = b[15];
  const float grayLevel = b[16];
  const float shift = x[1] - (b[17] * x[1] + b[18]);
  const float w = 350.0f / (grayLevel - baseLevel);
  const float green = 95.0f + (mapped[1] - baseLevel) * w;
  const float z = std::clamp((green - 95.0f) / 350.0f, 0.0f, 1.8f);
  const float red = 95.0f + (mapped[0] + shift - baseLevel) * w - std::clamp(z * b[19] + z * z * b[21], -55.0f, 55.0f);
  const float blue = 95.0f + (mapped[2] + shift - baseLevel) * w - std::clamp(z * b[20] + z * z * b[22], -55.0f, 55.0f);
  return {red, green, blue};
}

PairedDensityAdxParams NeutralPairedDensityParams() {
  PairedDensityAdxParams block{};
  for (std::size_t c = 0; c < 3; ++c) block[paired_index::kAxisSlope + c] = 1.0f;
  block[paired_index::kGreenRemapScale] = 1.0f;
  return block;
}

void AdjustPairedParamsForOffset(PairedDensityAdxParams& block, float offset, float floor) {
  if (!IsFiniteFilmApplyParams(block) || !(offset > 0.0f || floor > 0.0f)) return;
  const double eps = ReadDensityEpsilon();
  const double origin = block[paired_index::kDensityOrigin + 1];
  const double span = block[paired_index::kDensitySpan + 1];
  PairedDensityAdxParams adjusted = block;
  for (const std::size_t level : {paired_index::kBaseLevel, paired_index::kGrayLevel}) {
    const double t = std::pow(10.0, -(origin + span * block[level]));
    // The raw transmittance whose soft-floored value is t, raised by the
    // offset and held at the floor.
    double raised = t - eps * eps / t + offset;
    raised = std::max(raised, static_cast<double>(floor));
    adjusted[level] = static_cast<float>((DensityFromTransmittance(raised) - origin) / span);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    adjusted[paired_index::kNeutralCorrection + i] = block[paired_index::kOffsetNeutralCorrection + i];
  }
  if (IsFiniteFilmApplyParams(adjusted)) block = adjusted;
}

}  // namespace vell
