#include "engine/compute/opencl/lut_resources.h"

#include <vector>

#include "platform/opencl/opencl_device.h"

namespace vell {

platform::ClMem CreateLutTexture(const platform::OpenClDevice& device, const LutTextureDescription& d) {
  if (d.width == 0 || (d.channels != 3 && d.channels != 1) || d.values == nullptr) return {};
  const std::size_t width = d.width;
  const std::size_t height = d.is3d ? d.height : (d.is1d ? 1 : d.height);
  const std::size_t depth = d.is3d ? d.depth : 1;
  if (height == 0 || depth == 0) return {};
  const std::size_t texels = width * height * depth;
  if (d.valueCount < texels * d.channels) return {};
  const cl_mem_object_type type =
      d.is3d ? CL_MEM_OBJECT_IMAGE3D : (d.is1d ? CL_MEM_OBJECT_IMAGE1D : CL_MEM_OBJECT_IMAGE2D);
  const cl_image_format format{d.channels == 3 ? static_cast<cl_channel_order>(CL_RGBA)
                                               : static_cast<cl_channel_order>(CL_R),
                               CL_FLOAT};
  if (!device.SupportsImageFormat(type, format.image_channel_order, format.image_channel_data_type)) return {};
  std::vector<float> staged;
  const float* pixels = d.values;
  if (d.channels == 3) {
    staged.resize(texels * 4);
    for (std::size_t i = 0; i < texels; ++i) {
      staged[4 * i + 0] = d.values[3 * i + 0];
      staged[4 * i + 1] = d.values[3 * i + 1];
      staged[4 * i + 2] = d.values[3 * i + 2];
      staged[4 * i + 3] = 1.0f;
    }
    pixels = staged.data();
  }
  cl_image_desc desc{};
  desc.image_type = type;
  desc.image_width = width;
  desc.image_height = type == CL_MEM_OBJECT_IMAGE1D ? 0 : height;
  desc.image_depth = type == CL_MEM_OBJECT_IMAGE3D ? depth : 0;
  cl_int status = CL_SUCCESS;
  platform::ClMem image(clCreateImage(device.context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                      const_cast<float*>(pixels), &status));
  if (status != CL_SUCCESS) return {};
  return image;
}

namespace {

platform::ClSampler CreateNearestSampler(const platform::OpenClDevice& device, cl_bool normalised) {
  cl_int status = CL_SUCCESS;
  platform::ClSampler sampler(
      clCreateSampler(device.context(), normalised, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST, &status));
  if (status != CL_SUCCESS) return {};
  return sampler;
}

}  // namespace

platform::ClSampler CreateLutSampler(const platform::OpenClDevice& device) {
  return CreateNearestSampler(device, CL_TRUE);
}

platform::ClSampler CreateLutTexelSampler(const platform::OpenClDevice& device) {
  return CreateNearestSampler(device, CL_FALSE);
}

}  // namespace vell
