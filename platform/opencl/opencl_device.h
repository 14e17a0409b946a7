// One OpenCL device opened for work: its context, one in-order command queue
// that every thread shares, and what the layers above ask of the device
// (names and versions for the binary cache key, memory limits for the
// buffer budget, the image formats it can sample and write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/opencl/opencl_object.h"

namespace vell::platform {

struct OpenClDeviceInfo {
  std::string name;
  std::string platformName;
  std::string platformVersion;
  std::string deviceVersion;
  std::string driverVersion;
  cl_device_type type = 0;
  std::uint64_t globalMemBytes = 0;
  std::uint64_t maxAllocBytes = 0;
  // CL_DEVICE_MEM_BASE_ADDR_ALIGN in bytes (the device reports bits).
  std::uint32_t baseAddressAlignBytes = 0;
  bool hostUnifiedMemory = false;
  bool imageSupport = false;
  std::size_t maxWorkGroupSize = 0;
};

// What the device reports; false when a required query fails.
bool QueryOpenClDeviceInfo(cl_device_id device, OpenClDeviceInfo* info);

// Devices of the given types on every platform, in platform order.
std::vector<cl_device_id> ListOpenClDevices(cl_device_type types);

class OpenClDevice {
 public:
  // A context and an in-order queue on `device`; null with `error` set
  // ("<step> failed error=<name>") when either cannot be made.
  static std::shared_ptr<OpenClDevice> Open(cl_device_id device, std::string* error);

  cl_device_id id() const { return device_; }
  cl_context context() const { return context_.get(); }
  cl_command_queue queue() const { return queue_.get(); }
  const OpenClDeviceInfo& info() const { return info_; }

  // Whether images of this type, order and channel type can be made for
  // reading and writing in kernels.
  bool SupportsImageFormat(cl_mem_object_type type, cl_channel_order order, cl_channel_type channel) const;

 private:
  OpenClDevice() = default;
  struct Format {
    cl_mem_object_type type;
    cl_image_format format;
  };
  cl_device_id device_ = nullptr;
  ClContext context_;
  ClQueue queue_;
  OpenClDeviceInfo info_;
  std::vector<Format> formats_;
};

}  // namespace vell::platform
