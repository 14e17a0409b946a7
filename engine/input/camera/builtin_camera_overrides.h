// Built-in per-camera constants: colour matrices, raw crops, one masked area
// and one black level for cameras whose LibRaw values are missing or
// unsuitable. They fill only what the camera-constants file left absent.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/input/camera/camera_constants.h"

namespace vell {

// Completes `constants` for `cameraId` ("<make> <model>", compared exactly)
// at the given raw frame size. True when something was applied; the applied
// override ids (comma-separated) then replace `appliedIds`, which is
// otherwise left untouched. A null `constants` does nothing.
bool ApplyBuiltinCameraOverrides(const std::string& cameraId, unsigned rawWidth, unsigned rawHeight,
                                 CameraConstants* constants, std::string* appliedIds = nullptr);

// Setters, each a no-op returning false when the member is already present.
bool SetOverrideMatrix(CameraConstants& constants, const std::array<float, 9>& matrix, const char* id,
                       std::string& applied);
bool SetOverrideRawCrop(CameraConstants& constants, const std::array<std::int32_t, 4>& crop, const char* id,
                        std::string& applied);
bool SetOverrideBlack(CameraConstants& constants, float black, const char* id, std::string& applied);

}  // namespace vell
