// Building OpenCL programs for one device, from OpenCL C source or from a
// binary the device made earlier, and compute pipelines: a built program
// with one kernel name and that kernel's work-group limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/opencl/opencl_object.h"

namespace vell::platform {

class OpenClDevice;

// Every program is OpenCL C 1.2 with exact single-precision maths: fast
// relaxed maths would break parity with the CPU and NaN handling, and no
// kernel uses doubles.
inline constexpr const char* kOpenClProgramOptions = "-cl-std=CL1.2";

struct OpenClBuildResult {
  ClProgram program;     // empty when the build failed
  cl_int status = CL_SUCCESS;
  std::string log;       // the device's build log (may be empty)
  std::string failure;   // "<step> failed error=<name>" when the program is empty
};

OpenClBuildResult BuildOpenClProgramFromSource(const OpenClDevice& device, const std::string& source,
                                               const std::string& options);
OpenClBuildResult BuildOpenClProgramFromBinary(const OpenClDevice& device, const std::vector<std::uint8_t>& binary,
                                               const std::string& options);

// The device binary of a built program; empty when it cannot be read.
std::vector<std::uint8_t> OpenClProgramBinary(cl_program program, cl_device_id device);

// A compute pipeline. A cl_kernel holds its argument values, so a pipeline
// hands every dispatch a kernel object no other thread holds and takes it
// back once the dispatch has been enqueued. Copies share the kernels.
class OpenClPipeline {
 public:
  OpenClPipeline() = default;
  // Null pipeline with `error` set when the program has no such kernel.
  static OpenClPipeline Make(const ClProgram& program, cl_device_id device, const std::string& name,
                             std::string* error);

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& name() const;
  // CL_KERNEL_WORK_GROUP_SIZE for the device.
  std::size_t maxWorkGroupSize() const;

  // A kernel for one dispatch; empty when none can be made.
  ClKernel TakeKernel() const;
  void ReturnKernel(ClKernel kernel) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vell::platform
