// The OpenCL device the tests run on: the first device of any type (PoCL on
// the CPU in CI), opened once per test program. Without one, a test is
// skipped on a developer machine and fails under CI, where the device is
// part of the environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/opencl/opencl_device.h"
#include "platform/opencl/opencl_program.h"

namespace vell::testing {

inline std::shared_ptr<platform::OpenClDevice> TestOpenClDevice() {
  static const std::shared_ptr<platform::OpenClDevice> device = [] {
    std::shared_ptr<platform::OpenClDevice> opened;
    for (cl_device_id id : platform::ListOpenClDevices(CL_DEVICE_TYPE_ALL)) {
      std::string error;
      opened = platform::OpenClDevice::Open(id, &error);
      if (opened) break;
    }
    return opened;
  }();
  return device;
}

inline bool RunningUnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Builds a test program once per source text and test program; fails the
// test with the build log when the source does not build.
inline platform::ClProgram BuildTestProgram(const platform::OpenClDevice& device, const std::string& source) {
  platform::OpenClBuildResult built =
      platform::BuildOpenClProgramFromSource(device, source, platform::kOpenClProgramOptions);
  EXPECT_TRUE(built.program) << built.failure << "\n" << built.log;
  return built.program;
}

}  // namespace vell::testing

// Ends the test when there is no device: skipped locally, failed under CI.
#define VELL_REQUIRE_OPENCL_DEVICE(device)                                           \
  do {                                                                               \
    if (!(device)) {                                                                 \
      if (::vell::testing::RunningUnderCi()) FAIL() << "no OpenCL device under CI"; \
      GTEST_SKIP() << "no OpenCL device";                                            \
    }                                                                                \
  } while (false)
