// The OpenCL backend's input profile programs: the program's function inside
// the input profile kernel, its tables as images bound after the pixel count.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/gpu_shader_description.h"
#include "engine/color/icc/input_icc_shader.h"
#include "engine/compute/opencl/lut_resources.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "engine/compute/opencl/opencl_binary_cache.h"
#include "platform/fault_seam.h"
#include "platform/opencl/gpu_debug_log.h"

namespace vell {
namespace {

struct OpenClInputProfileProgram final : InputProfileProgram {
  platform::ClProgram program;
  platform::OpenClPipeline pipeline;
  // In binding order; each image is read through the sampler beside it.
  std::vector<platform::ClMem> images;
  std::vector<platform::ClSampler> samplers;
};

LutTextureDescription Describe(const GpuShaderTexture& texture) {
  LutTextureDescription description;
  description.is3d = texture.is3D != 0;
  description.is1d = texture.is1D != 0;
  description.width = texture.width;
  description.height = texture.height;
  description.depth = texture.depth;
  description.channels = texture.channels;
  description.values = texture.values.data();
  description.valueCount = texture.values.size();
  return description;
}

}  // namespace

int OpenClApplyBackend::OcioShaderOption() const { return kGpuLanguageOpenCl; }

std::shared_ptr<const InputProfileProgram> OpenClApplyBackend::InputProfileCompile(const GpuShaderProgram& shader) {
  if (!health_.Healthy()) return {};
  const std::string source = InputProfileOpenClKernelSource(shader);
  if (source.empty()) return {};
  const std::string key = OpenClBinaryCache::Key(source, platform::kOpenClProgramOptions, device_->info());
  {
    std::lock_guard<std::mutex> lock(failedBuildsMutex_);
    if (failedBuilds_.count(key) != 0) return {};
  }
  const auto failed = [&](const std::string& what) -> std::shared_ptr<const InputProfileProgram> {
    platform::LogGpuDebug("input profile program failed: %s", what.c_str());
    std::lock_guard<std::mutex> lock(failedBuildsMutex_);
    failedBuilds_.insert(key);
    return {};
  };
  if (platform::FaultAt("opencl.input_profile_build") != 0) return failed("build failure forced");
  OpenClCachedBuild built =
      BuildOpenClProgramCached(*device_, binaryCache_.get(), source, platform::kOpenClProgramOptions);
  if (!built.program) return failed(built.failure + " log=" + built.log);
  auto program = std::make_shared<OpenClInputProfileProgram>();
  program->program = std::move(built.program);
  std::string error;
  program->pipeline = platform::OpenClPipeline::Make(program->program, device_->id(), kInputProfileOpenClKernel, &error);
  if (!program->pipeline) return failed(error);
  std::vector<const GpuShaderTexture*> textures;
  for (const GpuShaderTexture& texture : shader.textures) textures.push_back(&texture);
  std::stable_sort(textures.begin(), textures.end(),
                   [](const GpuShaderTexture* a, const GpuShaderTexture* b) { return a->binding < b->binding; });
  for (const GpuShaderTexture* texture : textures) {
    platform::ClMem image = CreateLutTexture(*device_, Describe(*texture));
    platform::ClSampler sampler = CreateLutTexelSampler(*device_);
    if (!image || !sampler) {
      // The tables, not the source, failed: a later program may upload.
      platform::LogGpuDebug("input profile texture failed: %s", texture->textureName.c_str());
      return {};
    }
    program->images.push_back(std::move(image));
    program->samplers.push_back(std::move(sampler));
  }
  return program;
}

bool OpenClApplyBackend::ApplyKeyedInputProfile(const cv::Mat& image,
                                                const std::shared_ptr<const InputProfileProgram>& handle,
                                                cv::Mat& output, const float* gains) {
  output.release();
  const auto* program = dynamic_cast<const OpenClInputProfileProgram*>(handle.get());
  if (program == nullptr || gains == nullptr || image.empty() || image.dims != 2 || image.type() != CV_32FC3) {
    return false;
  }
  output = RunPixelKernel("input_profile", program->pipeline, image,
                          [&](platform::OpenClCommandBuffer::Arguments& arguments) {
                            for (cl_uint g = 0; g < 3; ++g) arguments.Value<float>(2 + g, gains[g]);
                            arguments.Value<cl_uint>(5, static_cast<cl_uint>(image.total()));
                            cl_uint index = 6;
                            for (std::size_t t = 0; t < program->images.size(); ++t) {
                              arguments.Buffer(index++, program->images[t].get());
                              arguments.Sampler(index++, program->samplers[t].get());
                            }
                            return true;
                          });
  return !output.empty();
}

}  // namespace vell
