#include "engine/input/camera/camera_constants_for_raw.h"

#include <algorithm>
#include <cstdlib>

#include <libraw/libraw.h>

#include "engine/input/camera/builtin_camera_overrides.h"

namespace vell {

void BuildCameraConstantsForRaw(CameraConstants& constants, const LibRaw& raw, unsigned rawWidth, unsigned rawHeight,
                                std::string* path, std::string* appliedIds, bool* overrideApplied) {
  const char* value = std::getenv("KESTRINE_CAMCONST_JSON");
  const std::string file = value != nullptr ? value : "";
  const std::string cameraId = std::string(raw.imgdata.idata.make) + " " + raw.imgdata.idata.model;
  const float iso = std::max(raw.imgdata.other.iso_speed, 0.0f);
  const float aperture = std::max(raw.imgdata.other.aperture, 0.0f);
  constants = ReadCameraConstants(file, cameraId, rawWidth, rawHeight, iso, aperture);
  const bool applied = ApplyBuiltinCameraOverrides(cameraId, rawWidth, rawHeight, &constants, appliedIds);
  if (path != nullptr) *path = file;
  if (overrideApplied != nullptr) *overrideApplied = applied;
}

}  // namespace vell
