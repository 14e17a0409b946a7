// The OpenCL backend started once per test program the way the process
// starts it, with any device (PoCL in CI) and a binary cache under the
// system temporary folder, so that the program is compiled once per source
// and machine rather than in every test. Null without a device.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/compute/opencl/opencl_backend_startup.h"

namespace vell::testing {

inline std::filesystem::path TestOpenClCacheFolder() {
  return std::filesystem::temp_directory_path() / "kestrine-tests-opencl-binaries";
}

inline OpenClApplyBackend* StartedTestBackend() {
  static const std::unique_ptr<OpenClApplyBackend> backend = [] {
    OpenClStartupOptions options;
    options.allowCpuDevice = true;
    options.cacheFolder = TestOpenClCacheFolder();
    std::string reason;
    std::unique_ptr<OpenClApplyBackend> started = StartOpenClBackend(options, reason);
    if (!started && !reason.empty() && reason != "no_opencl_device") {
      ADD_FAILURE() << "the OpenCL backend did not start: " << reason;
    }
    return started;
  }();
  return backend.get();
}

}  // namespace vell::testing
