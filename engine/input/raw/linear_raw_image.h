// Conversion of already demosaiced RAW images (three or four 16-bit
// components per pixel) into linear float RGB with the black model and
// channel scales of the mosaic paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/input/mosaic/sensor_site_table.h"

namespace cv {
class Mat;
}

namespace vell {

struct SensorChannelScaling;

// A read-only view of LibRaw's three- or four-component image.
struct LinearImageView {
  const std::uint16_t* data = nullptr;
  int components = 0;           // 3 or 4
  std::size_t rowStride = 0;    // in samples
  int rawWidth = 0;
  int rawRows = 0;
};

// The view of a component image with LibRaw's row pitch in bytes: the
// stride is the pitch rounded down to whole pixels. Invalid (null data) when
// the pitch holds less than one pixel.
LinearImageView MakeLinearImageView(const std::uint16_t* data, int components, std::size_t rawPitchBytes,
                                    int rawWidth, int rawRows);

// out[c] = scale[c] * max(component[c] - black[c], 0) for the window; at
// half size an even window is converted in 64-row bands straight into the
// half-size output, other windows are converted whole and area-resized to
// (w > 3 ? w / 2 : 1) x (h > 3 ? h / 2 : 1). False when the view or window
// is unusable.
bool ConvertLinearImage(const LinearImageView& view, const SensorWindow& window, const SensorChannelScaling& scaling,
                        bool halfSize, cv::Mat& output);

}  // namespace vell
