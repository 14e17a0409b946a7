#include "platform/opencl/opencl_device.h"

#include <string>

namespace vell::platform {
namespace {

bool DeviceText(cl_device_id device, cl_device_info what, std::string* out) {
  std::size_t size = 0;
  if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS) return false;
  std::string text(size, '\0');
  if (size > 0 && clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) return false;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  *out = std::move(text);
  return true;
}

bool PlatformText(cl_platform_id platform, cl_platform_info what, std::string* out) {
  std::size_t size = 0;
  if (clGetPlatformInfo(platform, what, 0, nullptr, &size) != CL_SUCCESS) return false;
  std::string text(size, '\0');
  if (size > 0 && clGetPlatformInfo(platform, what, size, text.data(), nullptr) != CL_SUCCESS) return false;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  *out = std::move(text);
  return true;
}

template <typename T>
bool DeviceValue(cl_device_id device, cl_device_info what, T* out) {
  return clGetDeviceInfo(device, what, sizeof(T), out, nullptr) == CL_SUCCESS;
}

std::string Failure(const char* step, cl_int status) {
  return std::string(step) + " failed error=" + OpenClErrorName(status);
}

}  // namespace

bool QueryOpenClDeviceInfo(cl_device_id device, OpenClDeviceInfo* info) {
  OpenClDeviceInfo out;
  cl_platform_id platform = nullptr;
  cl_ulong global = 0;
  cl_ulong max_alloc = 0;
  cl_uint align_bits = 0;
  cl_bool unified = CL_FALSE;
  cl_bool images = CL_FALSE;
  std::size_t group = 0;
  if (!DeviceText(device, CL_DEVICE_NAME, &out.name) || !DeviceText(device, CL_DEVICE_VERSION, &out.deviceVersion) ||
      !DeviceText(device, CL_DRIVER_VERSION, &out.driverVersion) ||
      !DeviceValue(device, CL_DEVICE_PLATFORM, &platform) || !DeviceValue(device, CL_DEVICE_TYPE, &out.type) ||
      !DeviceValue(device, CL_DEVICE_GLOBAL_MEM_SIZE, &global) ||
      !DeviceValue(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, &max_alloc) ||
      !DeviceValue(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, &align_bits) ||
      !DeviceValue(device, CL_DEVICE_MAX_WORK_GROUP_SIZE, &group)) {
    return false;
  }
  DeviceValue(device, CL_DEVICE_HOST_UNIFIED_MEMORY, &unified);
  DeviceValue(device, CL_DEVICE_IMAGE_SUPPORT, &images);
  if (!PlatformText(platform, CL_PLATFORM_NAME, &out.platformName) ||
      !PlatformText(platform, CL_PLATFORM_VERSION, &out.platformVersion)) {
    return false;
  }
  out.globalMemBytes = global;
  out.maxAllocBytes = max_alloc;
  out.baseAddressAlignBytes = align_bits / 8;
  out.hostUnifiedMemory = unified == CL_TRUE;
  out.imageSupport = images == CL_TRUE;
  out.maxWorkGroupSize = group;
  *info = std::move(out);
  return true;
}

std::vector<cl_device_id> ListOpenClDevices(cl_device_type types) {
  std::vector<cl_device_id> devices;
  cl_uint platform_count = 0;
  if (clGetPlatformIDs(0, nullptr, &platform_count) != CL_SUCCESS || platform_count == 0) return devices;
  std::vector<cl_platform_id> platforms(platform_count);
  if (clGetPlatformIDs(platform_count, platforms.data(), nullptr) != CL_SUCCESS) return devices;
  for (cl_platform_id platform : platforms) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platform, types, 0, nullptr, &count) != CL_SUCCESS || count == 0) continue;
    std::vector<cl_device_id> found(count);
    if (clGetDeviceIDs(platform, types, count, found.data(), nullptr) != CL_SUCCESS) continue;
    devices.insert(devices.end(), found.begin(), found.end());
  }
  return devices;
}

std::shared_ptr<OpenClDevice> OpenClDevice::Open(cl_device_id device, std::string* error) {
  std::shared_ptr<OpenClDevice> opened(new OpenClDevice());
  opened->device_ = device;
  if (!QueryOpenClDeviceInfo(device, &opened->info_)) {
    if (error) *error = "device query failed";
    return nullptr;
  }
  cl_int status = CL_SUCCESS;
  opened->context_ = ClContext(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status));
  if (status != CL_SUCCESS || !opened->context_) {
    if (error) *error = Failure("clCreateContext", status);
    return nullptr;
  }
  opened->queue_ = ClQueue(clCreateCommandQueue(opened->context(), device, 0, &status));
  if (status != CL_SUCCESS || !opened->queue_) {
    if (error) *error = Failure("clCreateCommandQueue", status);
    return nullptr;
  }
  if (opened->info_.imageSupport) {
    for (cl_mem_object_type type : {CL_MEM_OBJECT_IMAGE1D, CL_MEM_OBJECT_IMAGE2D, CL_MEM_OBJECT_IMAGE3D}) {
      cl_uint count = 0;
      if (clGetSupportedImageFormats(opened->context(), CL_MEM_READ_WRITE, type, 0, nullptr, &count) != CL_SUCCESS ||
          count == 0) {
        continue;
      }
      std::vector<cl_image_format> formats(count);
      if (clGetSupportedImageFormats(opened->context(), CL_MEM_READ_WRITE, type, count, formats.data(), nullptr) !=
          CL_SUCCESS) {
        continue;
      }
      for (const cl_image_format& format : formats) opened->formats_.push_back({type, format});
    }
  }
  return opened;
}

bool OpenClDevice::SupportsImageFormat(cl_mem_object_type type, cl_channel_order order,
                                       cl_channel_type channel) const {
  for (const Format& f : formats_) {
    if (f.type == type && f.format.image_channel_order == order && f.format.image_channel_data_type == channel) {
      return true;
    }
  }
  return false;
}

}  // namespace vell::platform
