#include "engine/film/apply/per_frame_apply_params.h"

#include <cmath>

namespace vell {

bool IsFiniteFilmApplyParams(const PairedDensityAdxParams& p) {
  for (const float v : p) {
    if (!std::isfinite(v)) return false;
  }
  for (int c = 0; c < 3; ++c) {
    if (!(p[3 + c] > 0.08f) || !(p[6 + c] > 0.0f) || !(p[6 + c] + 2.0f * p[12 + c] > 0.0f)) return false;
  }
  return p[16] >= 0.42f && p[16] <= 0.66f && p[16] - p[15] > 0.1f && p[17] > 0.0f;
}

}  // namespace vell
