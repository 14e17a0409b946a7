// A compute backend for the input ICC tests that runs "InputProfile"
// programs in OpenCL C on the machine's OpenCL platform (pocl on the CPU).
// Every other GPU operation declines. Available() is false when the machine
// has no OpenCL device; the tests skip then.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>

#include "tests/engine/color/declining_gpu_backend.h"
#include "engine/color/icc/input_icc_shader.h"

namespace vell::testing {

class OpenClInputProfileBackend final : public DecliningGpuBackend {
 public:
  OpenClInputProfileBackend() : DecliningGpuBackend("opencl", kGpuLanguageOpenCl) {
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) return;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, &count) != CL_SUCCESS || count == 0) return;
    cl_int status = CL_SUCCESS;
    context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
    if (status != CL_SUCCESS) context_ = nullptr;
    if (context_ != nullptr) queue_ = clCreateCommandQueue(context_, device_, 0, &status);
    if (status != CL_SUCCESS) queue_ = nullptr;
  }
  ~OpenClInputProfileBackend() override {
    if (queue_ != nullptr) clReleaseCommandQueue(queue_);
    if (context_ != nullptr) clReleaseContext(context_);
  }

  bool Available() const { return queue_ != nullptr; }
  std::string lastBuildLog;
  int compiled = 0;
  int applied = 0;

  std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& program) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string source = InputProfileOpenClKernelSource(program);
    if (!Available() || source.empty()) return {};
    const char* text = source.c_str();
    cl_int status = CL_SUCCESS;
    cl_program built = clCreateProgramWithSource(context_, 1, &text, nullptr, &status);
    if (status != CL_SUCCESS) return {};
    status = clBuildProgram(built, 1, &device_, "-cl-std=CL1.2", nullptr, nullptr);
    std::size_t logSize = 0;
    clGetProgramBuildInfo(built, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    lastBuildLog.assign(logSize, '\0');
    clGetProgramBuildInfo(built, device_, CL_PROGRAM_BUILD_LOG, logSize, lastBuildLog.data(), nullptr);
    if (status != CL_SUCCESS) {
      clReleaseProgram(built);
      return {};
    }
    cl_kernel kernel = clCreateKernel(built, kInputProfileOpenClKernel, &status);
    if (status != CL_SUCCESS) {
      clReleaseProgram(built);
      return {};
    }
    ++compiled;
    return std::make_shared<const Program>(built, kernel);
  }

  bool ApplyKeyedInputProfile(const cv::Mat& tile, const std::shared_ptr<const InputProfileProgram>& handle,
                              cv::Mat& output, const float* gains) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Available() || !handle || tile.empty() || tile.type() != CV_32FC3) return false;
    const auto* program = static_cast<const Program*>(handle.get());
    const cv::Mat input = tile.isContinuous() ? tile : tile.clone();
    const std::size_t bytes = input.total() * 3 * sizeof(float);
    cl_int status = CL_SUCCESS;
    cl_mem src = clCreateBuffer(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes,
                                const_cast<uchar*>(input.data), &status);
    if (status != CL_SUCCESS) return false;
    cl_mem dst = clCreateBuffer(context_, CL_MEM_WRITE_ONLY, bytes, nullptr, &status);
    if (status != CL_SUCCESS) {
      clReleaseMemObject(src);
      return false;
    }
    const cl_uint count = static_cast<cl_uint>(input.total());
    clSetKernelArg(program->kernel, 0, sizeof(cl_mem), &src);
    clSetKernelArg(program->kernel, 1, sizeof(cl_mem), &dst);
    clSetKernelArg(program->kernel, 2, sizeof(float), &gains[0]);
    clSetKernelArg(program->kernel, 3, sizeof(float), &gains[1]);
    clSetKernelArg(program->kernel, 4, sizeof(float), &gains[2]);
    clSetKernelArg(program->kernel, 5, sizeof(cl_uint), &count);
    const std::size_t global = count;
    cv::Mat result(input.rows, input.cols, CV_32FC3);
    status = clEnqueueNDRangeKernel(queue_, program->kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
    if (status == CL_SUCCESS) status = clEnqueueReadBuffer(queue_, dst, CL_TRUE, 0, bytes, result.data, 0, nullptr, nullptr);
    clReleaseMemObject(src);
    clReleaseMemObject(dst);
    if (status != CL_SUCCESS) return false;
    ++applied;
    output = result;
    return true;
  }

 private:
  struct Program final : InputProfileProgram {
    Program(cl_program p, cl_kernel k) : program(p), kernel(k) {}
    ~Program() override {
      clReleaseKernel(kernel);
      clReleaseProgram(program);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    cl_program program;
    cl_kernel kernel;
  };
  std::mutex mutex_;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
};

}  // namespace vell::testing
