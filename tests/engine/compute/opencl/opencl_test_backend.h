// An OpenCL backend on the test device and a few helpers to look inside its
// buffers.
#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/compute/opencl/opencl_apply_backend.h"
#include "tests/platform/opencl/opencl_test_device.h"

namespace vell::testing {

inline std::unique_ptr<OpenClApplyBackend> MakeTestBackend(
    std::chrono::milliseconds watchdog = std::chrono::seconds(20)) {
  std::shared_ptr<platform::OpenClDevice> device = TestOpenClDevice();
  if (!device) return nullptr;
  OpenClBackendSettings settings;
  settings.watchdog = watchdog;
  return std::make_unique<OpenClApplyBackend>(device, settings);
}

// The first `bytes` of a buffer as host bytes.
inline std::vector<std::uint8_t> ReadBytes(const OpenClApplyBackend& backend, cl_mem buffer, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  EXPECT_EQ(clEnqueueReadBuffer(backend.queue(), buffer, CL_TRUE, 0, bytes, out.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  return out;
}

// A continuous CV_32FC3 image over memory that starts 4 bytes past an
// aligned block, so the device cannot use it in place and every lease
// copies it. `storage` owns the memory.
inline cv::Mat UnalignedImage(int rows, int cols, std::vector<float>& storage) {
  storage.assign(static_cast<std::size_t>(rows) * cols * 3 + 64, 0.0f);
  auto address = reinterpret_cast<std::uintptr_t>(storage.data());
  const std::uintptr_t aligned = (address + 255) & ~std::uintptr_t{255};
  float* start = reinterpret_cast<float*>(aligned) + 1;
  return cv::Mat(rows, cols, CV_32FC3, start);
}

}  // namespace vell::testing
