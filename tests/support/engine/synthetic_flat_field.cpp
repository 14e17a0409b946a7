#include "tests/support/engine/synthetic_flat_field.h"

#include "engine/input/flatfield/flat_field_calibration.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell::testing {

std::shared_ptr<FlatFieldCalibration> UniformBayerFlatField(std::uint32_t visibleWidth, std::uint32_t visibleHeight,
                                                            float gain, const std::string& primaryInputSha256) {
  const SyntheticDngOptions camera;
  auto calibration = std::make_shared<FlatFieldCalibration>();
  calibration->cameraMake = camera.make;
  calibration->cameraModel = camera.model;
  calibration->sensorFamily = "bayer";
  calibration->rawPipelineFamily = "standard_bayer";
  calibration->visibleWidth = visibleWidth;
  calibration->visibleHeight = visibleHeight;
  calibration->gridWidth = 2;
  calibration->gridHeight = 2;
  calibration->gains.assign(2 * 2 * 3, gain);
  calibration->confidence.assign(2 * 2, 1.0f);
  calibration->primaryInputSha256 = primaryInputSha256;
  return calibration;
}

}  // namespace vell::testing
