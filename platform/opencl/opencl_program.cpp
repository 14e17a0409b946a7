#include "platform/opencl/opencl_program.h"

#include <mutex>

#include "platform/opencl/opencl_device.h"

namespace vell::platform {
namespace {

std::string BuildLog(cl_program program, cl_device_id device) {
  std::size_t size = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) return {};
  std::string log(size, '\0');
  if (size > 0 && clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
                      CL_SUCCESS) {
    return {};
  }
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

OpenClBuildResult Finish(ClProgram program, cl_device_id device, const std::string& options) {
  OpenClBuildResult result;
  result.status = clBuildProgram(program.get(), 1, &device, options.c_str(), nullptr, nullptr);
  result.log = BuildLog(program.get(), device);
  if (result.status != CL_SUCCESS) {
    result.failure = std::string("clBuildProgram failed error=") + OpenClErrorName(result.status);
    return result;
  }
  result.program = std::move(program);
  return result;
}

}  // namespace

OpenClBuildResult BuildOpenClProgramFromSource(const OpenClDevice& device, const std::string& source,
                                               const std::string& options) {
  const char* text = source.c_str();
  const std::size_t length = source.size();
  cl_int status = CL_SUCCESS;
  ClProgram program(clCreateProgramWithSource(device.context(), 1, &text, &length, &status));
  if (status != CL_SUCCESS || !program) {
    OpenClBuildResult result;
    result.status = status;
    result.failure = std::string("clCreateProgramWithSource failed error=") + OpenClErrorName(status);
    return result;
  }
  return Finish(std::move(program), device.id(), options);
}

OpenClBuildResult BuildOpenClProgramFromBinary(const OpenClDevice& device, const std::vector<std::uint8_t>& binary,
                                               const std::string& options) {
  OpenClBuildResult result;
  if (binary.empty()) {
    result.status = CL_INVALID_BINARY;
    result.failure = "clCreateProgramWithBinary failed error=CL_INVALID_BINARY";
    return result;
  }
  const cl_device_id id = device.id();
  const std::size_t length = binary.size();
  const unsigned char* bytes = binary.data();
  cl_int binary_status = CL_SUCCESS;
  cl_int status = CL_SUCCESS;
  ClProgram program(clCreateProgramWithBinary(device.context(), 1, &id, &length, &bytes, &binary_status, &status));
  if (status != CL_SUCCESS || binary_status != CL_SUCCESS || !program) {
    result.status = status != CL_SUCCESS ? status : binary_status;
    result.failure = std::string("clCreateProgramWithBinary failed error=") + OpenClErrorName(result.status);
    return result;
  }
  return Finish(std::move(program), id, options);
}

std::vector<std::uint8_t> OpenClProgramBinary(cl_program program, cl_device_id device) {
  cl_uint devices = 0;
  if (clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof devices, &devices, nullptr) != CL_SUCCESS ||
      devices == 0) {
    return {};
  }
  std::vector<cl_device_id> ids(devices);
  std::vector<std::size_t> sizes(devices);
  if (clGetProgramInfo(program, CL_PROGRAM_DEVICES, devices * sizeof(cl_device_id), ids.data(), nullptr) !=
          CL_SUCCESS ||
      clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, devices * sizeof(std::size_t), sizes.data(), nullptr) !=
          CL_SUCCESS) {
    return {};
  }
  std::vector<std::vector<std::uint8_t>> binaries(devices);
  std::vector<unsigned char*> pointers(devices);
  for (cl_uint i = 0; i < devices; ++i) {
    binaries[i].resize(sizes[i]);
    pointers[i] = binaries[i].data();
  }
  if (clGetProgramInfo(program, CL_PROGRAM_BINARIES, devices * sizeof(unsigned char*), pointers.data(), nullptr) !=
      CL_SUCCESS) {
    return {};
  }
  for (cl_uint i = 0; i < devices; ++i) {
    if (ids[i] == device) return std::move(binaries[i]);
  }
  return {};
}

struct OpenClPipeline::State {
  ClProgram program;
  std::string name;
  std::size_t workGroupSize = 0;
  std::mutex mutex;
  std::vector<ClKernel> spare;
};

OpenClPipeline OpenClPipeline::Make(const ClProgram& program, cl_device_id device, const std::string& name,
                                    std::string* error) {
  OpenClPipeline pipeline;
  cl_int status = CL_SUCCESS;
  ClKernel kernel(clCreateKernel(program.get(), name.c_str(), &status));
  if (status != CL_SUCCESS || !kernel) {
    if (error) *error = "clCreateKernel " + name + " failed error=" + OpenClErrorName(status);
    return pipeline;
  }
  std::size_t group = 0;
  status = clGetKernelWorkGroupInfo(kernel.get(), device, CL_KERNEL_WORK_GROUP_SIZE, sizeof group, &group, nullptr);
  if (status != CL_SUCCESS) {
    if (error) *error = "clGetKernelWorkGroupInfo " + name + " failed error=" + OpenClErrorName(status);
    return pipeline;
  }
  auto state = std::make_shared<State>();
  state->program = program;
  state->name = name;
  state->workGroupSize = group;
  state->spare.push_back(std::move(kernel));
  pipeline.state_ = std::move(state);
  return pipeline;
}

const std::string& OpenClPipeline::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

std::size_t OpenClPipeline::maxWorkGroupSize() const { return state_ ? state_->workGroupSize : 0; }

ClKernel OpenClPipeline::TakeKernel() const {
  if (!state_) return {};
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->spare.empty()) {
      ClKernel kernel = std::move(state_->spare.back());
      state_->spare.pop_back();
      return kernel;
    }
  }
  cl_int status = CL_SUCCESS;
  ClKernel kernel(clCreateKernel(state_->program.get(), state_->name.c_str(), &status));
  if (status != CL_SUCCESS) return {};
  return kernel;
}

void OpenClPipeline::ReturnKernel(ClKernel kernel) const {
  if (!state_ || !kernel) return;
  const std::lock_guard<std::mutex> lock(state_->mutex);
  // A handful covers the threads that dispatch one pipeline at once.
  if (state_->spare.size() < 8) state_->spare.push_back(std::move(kernel));
}

}  // namespace vell::platform
