// The colour bridge the positive tests put under a working source: Linear
// Rec.2020 into ACEScg through the embedded configuration, built once.
#pragma once

#include <memory>
#include <string>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_transform.h"

namespace vell::test {

inline const std::shared_ptr<const OcioTransform>& Rec2020ToAcescgBridge() {
  static const std::shared_ptr<const OcioTransform> bridge =
      CreateOcioColorSpaceTransform(std::string(kEmbeddedOcioConfigPath), "Linear Rec.2020", "ACEScg");
  return bridge;
}

}  // namespace vell::test
