// A compute backend for the spectral conversion tests and benchmark that
// compiles and runs OpenCL input-profile programs with textures on an OpenCL
// device (PoCL on the CPU in CI), through the platform's device and program
// layer.
// Textures become float images (RGBA with alpha 1 for three channels, R for
// one) read through nearest, unnormalised samplers. Every other operation
// gives the interface's failure answer. A test can make the next compiles
// fail and counts compiles and runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/gpu_shader_program.h"
#include "engine/color/icc/input_icc_shader.h"
#include "engine/compute/interface/apply_backend.h"
#include "platform/opencl/opencl_device.h"
#include "platform/opencl/opencl_program.h"

namespace vell::testing {

class OpenClTextureProgramBackend final : public ApplyBackend {
 public:
  // Without a device every operation declines.
  explicit OpenClTextureProgramBackend(std::shared_ptr<platform::OpenClDevice> device) : device_(std::move(device)) {}

  bool Available() const { return device_ != nullptr; }
  const std::shared_ptr<platform::OpenClDevice>& device() const { return device_; }

  bool IsGpu() const override { return true; }
  std::string UnavailableReason() const override { return "none"; }
  std::string BackendName() const override { return "opencl-test"; }
  int OcioShaderOption() const override { return kGpuLanguageOpenCl; }

  // Builds a program's source for the device; by default from source every
  // time (a benchmark hands in a build through a binary cache).
  using Builder = std::function<platform::ClProgram(const platform::OpenClDevice& device, const std::string& source,
                                                    std::string* log)>;
  Builder builder = [](const platform::OpenClDevice& device, const std::string& source, std::string* log) {
    platform::OpenClBuildResult built =
        platform::BuildOpenClProgramFromSource(device, source, platform::kOpenClProgramOptions);
    *log = built.failure + "\n" + built.log;
    return built.program;
  };

  std::atomic<bool> failCompiles{false};
  std::atomic<int> compiles{0};
  std::atomic<int> runs{0};
  std::string lastBuildLog;

  std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& shader) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!device_ || failCompiles) return {};
    const std::string source = InputProfileOpenClKernelSource(shader);
    if (source.empty()) return {};
    platform::ClProgram built = builder(*device_, source, &lastBuildLog);
    if (!built) return {};
    auto program = std::make_shared<Program>();
    program->program = built;
    cl_int status = CL_SUCCESS;
    program->kernel = platform::ClKernel(clCreateKernel(built.get(), kInputProfileOpenClKernel, &status));
    if (status != CL_SUCCESS) return {};
    std::vector<const GpuShaderTexture*> textures;
    for (const GpuShaderTexture& texture : shader.textures) textures.push_back(&texture);
    std::stable_sort(textures.begin(), textures.end(),
                     [](const GpuShaderTexture* a, const GpuShaderTexture* b) { return a->binding < b->binding; });
    for (const GpuShaderTexture* texture : textures) {
      platform::ClMem image = Image(*texture);
      if (!image) return {};
      program->images.push_back(std::move(image));
      program->samplers.emplace_back(
          clCreateSampler(device_->context(), CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST, &status));
      if (status != CL_SUCCESS) return {};
    }
    ++compiles;
    return program;
  }

  bool ApplyKeyedInputProfile(const cv::Mat& image, const std::shared_ptr<const InputProfileProgram>& handle,
                              cv::Mat& output, const float* gains) override {
    output.release();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* program = dynamic_cast<const Program*>(handle.get());
    if (!device_ || program == nullptr || image.empty() || image.type() != CV_32FC3) return false;
    const cv::Mat input = image.isContinuous() ? image : image.clone();
    const std::size_t bytes = input.total() * 3 * sizeof(float);
    cl_int status = CL_SUCCESS;
    platform::ClMem src(clCreateBuffer(device_->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes,
                                       const_cast<uchar*>(input.data), &status));
    if (status != CL_SUCCESS) return false;
    platform::ClMem dst(clCreateBuffer(device_->context(), CL_MEM_WRITE_ONLY, bytes, nullptr, &status));
    if (status != CL_SUCCESS) return false;
    const cl_uint count = static_cast<cl_uint>(input.total());
    cl_kernel kernel = program->kernel.get();
    const cl_mem srcMem = src.get(), dstMem = dst.get();
    clSetKernelArg(kernel, 0, sizeof(cl_mem), &srcMem);
    clSetKernelArg(kernel, 1, sizeof(cl_mem), &dstMem);
    for (cl_uint g = 0; g < 3; ++g) clSetKernelArg(kernel, 2 + g, sizeof(float), &gains[g]);
    clSetKernelArg(kernel, 5, sizeof(cl_uint), &count);
    cl_uint index = 6;
    for (std::size_t t = 0; t < program->images.size(); ++t) {
      const cl_mem imageMem = program->images[t].get();
      const cl_sampler sampler = program->samplers[t].get();
      if (clSetKernelArg(kernel, index++, sizeof(cl_mem), &imageMem) != CL_SUCCESS) return false;
      if (clSetKernelArg(kernel, index++, sizeof(cl_sampler), &sampler) != CL_SUCCESS) return false;
    }
    cv::Mat result(input.rows, input.cols, CV_32FC3);
    const std::size_t global = count;
    status = clEnqueueNDRangeKernel(device_->queue(), kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
    if (status == CL_SUCCESS) {
      status = clEnqueueReadBuffer(device_->queue(), dst.get(), CL_TRUE, 0, bytes, result.data, 0, nullptr, nullptr);
    }
    if (status != CL_SUCCESS) return false;
    ++runs;
    output = result;
    return true;
  }

 private:
  struct Program final : InputProfileProgram {
    platform::ClProgram program;
    platform::ClKernel kernel;
    std::vector<platform::ClMem> images;
    std::vector<platform::ClSampler> samplers;
  };

  platform::ClMem Image(const GpuShaderTexture& texture) const {
    const cl_mem_object_type type =
        texture.is3D ? CL_MEM_OBJECT_IMAGE3D : (texture.is1D ? CL_MEM_OBJECT_IMAGE1D : CL_MEM_OBJECT_IMAGE2D);
    const std::size_t texels = std::size_t{texture.width} * texture.height * texture.depth;
    if (texture.values.size() != texels * texture.channels) return {};
    std::vector<float> pixels;
    cl_image_format format{CL_R, CL_FLOAT};
    if (texture.channels == 3) {
      format.image_channel_order = CL_RGBA;
      pixels.resize(texels * 4);
      for (std::size_t i = 0; i < texels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) pixels[4 * i + c] = texture.values[3 * i + c];
        pixels[4 * i + 3] = 1.0f;
      }
    } else {
      pixels = texture.values;
    }
    cl_image_desc desc{};
    desc.image_type = type;
    desc.image_width = texture.width;
    desc.image_height = type == CL_MEM_OBJECT_IMAGE1D ? 0 : texture.height;
    desc.image_depth = type == CL_MEM_OBJECT_IMAGE3D ? texture.depth : 0;
    cl_int status = CL_SUCCESS;
    platform::ClMem image(clCreateImage(device_->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                        pixels.data(), &status));
    if (status != CL_SUCCESS) return {};
    return image;
  }

  std::shared_ptr<platform::OpenClDevice> device_;
  std::mutex mutex_;
};

}  // namespace vell::testing
