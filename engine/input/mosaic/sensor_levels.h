// Black levels, white-balance multipliers and per-channel scale of one RAW
// decode, in two modes: sensor-clean (black and white only) and
// white-balanced (multipliers from the image content, a small per-back
// table, or the file's metadata). Also the "clipped everywhere" check.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <libraw/libraw_types.h>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/mosaic/sensor_channel_scaling.h"
#include "engine/input/mosaic/sensor_site_table.h"

class LibRaw;

namespace vell {

// One decode's levels: black, whiteBalance, appliedBalance (the channel
// gains), scale, scaleSpread (the gain spread) and source.
using SensorLevels = SensorChannelScaling;

inline constexpr const char* kSensorLevelsUnknown = "unknown";
inline constexpr const char* kSensorLevelsSensorClean = "sensor-clean-black-white";
inline constexpr const char* kSensorLevelsContentAuto = "rawtherapee-preprocess-auto-wb";
inline constexpr const char* kSensorLevelsPhaseOneTable = "phase-one-rt-white-table-fallback";

// What the level rules read from an opened processor.
struct SensorLevelSource {
  const libraw_colordata_t* color = nullptr;
  unsigned filters = 0;
  int colors = 0;
  std::string cameraId;                    // "<make> <model>"
  std::function<int(int, int)> siteColor;  // CFA colour at raw (row, column)
};

// The source of an opened (and unpacked) processor; it refers to `raw`.
SensorLevelSource SensorLevelSourceFrom(LibRaw& raw);

// The black rule the camera constants give (masked black, file black).
SensorBlackRule BlackRuleFor(const CameraConstants& constants);

// Black level of `channel` (0..3) at the first site of that colour in the
// window's top-left 8 x 8 corner (the window origin when there is none).
float SensorBlackForChannel(const SensorLevelSource& source, const CameraConstants& constants, int channel,
                            const SensorWindow& window);

void ComputeSensorCleanLevels(SensorLevels& out, const SensorLevelSource& source, const CameraConstants& constants,
                              const std::array<float, 4>& white, const SensorWindow& window);

// `raw` is the single-channel raw buffer (may be null) with `stride` pixels
// per row; the window is in raw coordinates.
void ComputeWhiteBalanceLevels(SensorLevels& out, const SensorLevelSource& source, const CameraConstants& constants,
                               const std::array<float, 4>& white, const std::uint16_t* raw,
                               const SensorWindow& window, int stride, bool whiteBalanceFixed);

// True when a 16 x 16 sample grid of the window is clipped everywhere.
bool IsSaturatedThroughout(const SensorLevelSource& source, const CameraConstants& constants,
                           const SensorLevels& levels, const std::uint16_t* raw, const SensorWindow& window,
                           int stride);

}  // namespace vell
