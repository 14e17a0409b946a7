// The 2x2 cell image a capture keeps between half-size decodes, and its key.
#pragma once

#include <array>
#include <cstdint>

#include "engine/input/mosaic/sensor_site_table.h"

namespace vell {

struct RawOriginalCapture;
struct RawDecodeProfile;

// Window width, height, top and left, then the colours, black levels and
// scales of the four sites of the first cell (floats as bit patterns).
std::array<std::uint32_t, 16> HalfCellCacheKey(const SensorSiteTable& sites, const SensorWindow& window);

// After a decode of a Bayer capture: colour-space code 1 drops the cached
// cell result; otherwise a pending pre-correction image becomes the cached
// cell result (shared, flag 0).
void RefreshBayerCellCache(RawOriginalCapture* captureState, int cameraColorSpace, int halfSize,
                           RawDecodeProfile* profile);

// Shares the pre-correction image as the cached cell image when both hold
// byte-identical pixels, so that one copy remains.
void ShareIdenticalCellCache(RawOriginalCapture* captureState);

}  // namespace vell
