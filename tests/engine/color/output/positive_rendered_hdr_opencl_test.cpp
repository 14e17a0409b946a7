// The OpenCL C form of the rendered HDR shoulder, compiled without fast math
// on the machine's OpenCL device (pocl on the CPU), against the CPU shoulder.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/color/output/positive_output_render.h"

namespace vell {
namespace {

struct ClRun {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;
  cl_kernel kernel = nullptr;
  std::string log;
  ~ClRun() {
    if (kernel != nullptr) clReleaseKernel(kernel);
    if (program != nullptr) clReleaseProgram(program);
    if (queue != nullptr) clReleaseCommandQueue(queue);
    if (context != nullptr) clReleaseContext(context);
  }
};

// Runs the program's function over RGBA pixels; false when there is no device.
bool RunOpenCl(const GpuShaderProgram& program, const std::vector<float>& in, std::vector<float>& out,
               std::string& error) {
  ClRun run;
  cl_platform_id platform = nullptr;
  cl_uint count = 0;
  if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) return false;
  if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &run.device, &count) != CL_SUCCESS || count == 0) return false;
  cl_int status = CL_SUCCESS;
  run.context = clCreateContext(nullptr, 1, &run.device, nullptr, nullptr, &status);
  if (status != CL_SUCCESS) return false;
  run.queue = clCreateCommandQueue(run.context, run.device, 0, &status);
  if (status != CL_SUCCESS) return false;
  const std::string source = program.shaderText +
                             "__kernel void shoulder(__global const float4* in, __global float4* out)\n"
                             "{\n  const size_t i = get_global_id(0);\n  out[i] = " + program.functionName +
                             "(in[i]);\n}\n";
  const char* text = source.c_str();
  run.program = clCreateProgramWithSource(run.context, 1, &text, nullptr, &status);
  if (status != CL_SUCCESS) return false;
  if (clBuildProgram(run.program, 1, &run.device, "-cl-std=CL1.2", nullptr, nullptr) != CL_SUCCESS) {
    std::size_t size = 0;
    clGetProgramBuildInfo(run.program, run.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    error.assign(size, '\0');
    clGetProgramBuildInfo(run.program, run.device, CL_PROGRAM_BUILD_LOG, size, error.data(), nullptr);
    return true;
  }
  run.kernel = clCreateKernel(run.program, "shoulder", &status);
  const std::size_t bytes = in.size() * sizeof(float);
  cl_mem input = clCreateBuffer(run.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes,
                                const_cast<float*>(in.data()), &status);
  cl_mem output = clCreateBuffer(run.context, CL_MEM_WRITE_ONLY, bytes, nullptr, &status);
  clSetKernelArg(run.kernel, 0, sizeof(cl_mem), &input);
  clSetKernelArg(run.kernel, 1, sizeof(cl_mem), &output);
  const std::size_t pixels = in.size() / 4;
  out.assign(in.size(), 0.0f);
  if (clEnqueueNDRangeKernel(run.queue, run.kernel, 1, nullptr, &pixels, nullptr, 0, nullptr, nullptr) != CL_SUCCESS ||
      clEnqueueReadBuffer(run.queue, output, CL_TRUE, 0, bytes, out.data(), 0, nullptr, nullptr) != CL_SUCCESS) {
    error = "kernel run failed";
  }
  clReleaseMemObject(input);
  clReleaseMemObject(output);
  return true;
}

TEST(PositiveRenderedHdrProgram, OpenClTextMatchesTheCpuShoulder) {
  const HdrDisplayView view{1000, 1};
  const GpuShaderProgram program = BuildPositiveRenderedHdrProgram(view, kGpuLanguageOpenCl);
  std::vector<float> in;
  for (float m : {0.0f, 0.5f, 3.6f, 3.7f, 5.0f, 100.0f, 1e6f}) {
    for (const auto& rgb : {std::array<float, 3>{m, m * 0.5f, m * 0.1f}, std::array<float, 3>{m * 0.2f, m, m},
                            std::array<float, 3>{-m, m * 0.3f, m * 0.9f}}) {
      in.insert(in.end(), {rgb[0], rgb[1], rgb[2], 0.25f});
    }
  }
  std::vector<float> out;
  std::string error;
  if (!RunOpenCl(program, in, out, error)) GTEST_SKIP() << "no OpenCL device";
  ASSERT_EQ(error.find_first_not_of('\0'), std::string::npos) << error;
  const float peak = 1000.0f / 203.0f;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    float r = in[i], g = in[i + 1], b = in[i + 2];
    ApplyPositiveRenderedHdrShoulder(peak, r, g, b);
    const float expected[4] = {r, g, b, 0.25f};
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(out[i + c], expected[c], 4e-7f * (1.0f + std::abs(expected[c]))) << i / 4 << "," << c;
    }
  }
}

}  // namespace
}  // namespace vell
