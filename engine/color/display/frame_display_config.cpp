#include "engine/color/display/frame_display_config.h"

#include <algorithm>
#include <cmath>

namespace vell {

void SetViewerGamma(FrameDisplayConfig& config, float gamma) {
  config.viewerGamma = std::isfinite(gamma) ? std::clamp(gamma, 1.0f, 3.4f) : 1.0f;
}

}  // namespace vell
