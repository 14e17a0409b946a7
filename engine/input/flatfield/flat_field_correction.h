// The flat-field correction a frame's source request carries: the resolved
// calibration the decoders apply. Regional sources only test its presence;
// whole-image decodes hand the calibration to the decoder.
#pragma once

#include <memory>

namespace vell {

struct FlatFieldCalibration;

struct FlatFieldCorrection {
  std::shared_ptr<const FlatFieldCalibration> calibration;
};

}  // namespace vell
