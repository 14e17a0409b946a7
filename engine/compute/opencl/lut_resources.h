// LUT images for the display programs. Tables become float images (RGBA for
// three-channel tables, alpha 1; R for one channel), 3-D, 1-D (height 1) or
// 2-D. Kernels fetch them with nearest sampling and interpolate in their own
// code: hardware linear filtering rounds its weights to about 8 bits on many
// GPUs, far coarser than the CPU road.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/opencl/opencl_object.h"

namespace vell {

namespace platform {
class OpenClDevice;
}

struct LutTextureDescription {
  bool is3d = false;
  bool is1d = false;           // for tables that are not 3-D: one-dimensional, else two
  std::uint32_t width = 0;     // edge length for 3-D
  std::uint32_t height = 1;    // edge length for 3-D; forced to 1 for 1-D
  std::uint32_t depth = 1;     // edge length for 3-D
  std::uint32_t channels = 3;  // 3 or 1
  const float* values = nullptr;  // width x height x depth x channels, x fastest
  std::size_t valueCount = 0;
};

// The image of the table, uploaded at creation; empty when a size is 0, the
// table holds fewer values than its size needs, or the device lacks the
// image format.
platform::ClMem CreateLutTexture(const platform::OpenClDevice& device, const LutTextureDescription& description);

// Normalised coordinates, clamp to edge, nearest fetches.
platform::ClSampler CreateLutSampler(const platform::OpenClDevice& device);
// Unnormalised (texel index) coordinates, clamp to edge, nearest fetches:
// for kernels that read whole texels by integer coordinates.
platform::ClSampler CreateLutTexelSampler(const platform::OpenClDevice& device);

}  // namespace vell
