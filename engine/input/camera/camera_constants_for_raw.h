// The camera constants of an opened RAW: the user's camera-constants file
// (named by KESTRINE_CAMCONST_JSON) completed by the built-in table.
#pragma once

#include <string>

#include "engine/input/camera/camera_constants.h"

class LibRaw;

namespace vell {

// Fills `constants` for the processor's camera at the given raw frame size.
// `path` receives the file path read (empty when unset), `appliedIds` the
// built-in override ids when any applied, `overrideApplied` whether one did.
void BuildCameraConstantsForRaw(CameraConstants& constants, const LibRaw& raw, unsigned rawWidth, unsigned rawHeight,
                                std::string* path = nullptr, std::string* appliedIds = nullptr,
                                bool* overrideApplied = nullptr);

}  // namespace vell
