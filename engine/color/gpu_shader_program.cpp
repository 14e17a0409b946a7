#include "engine/color/gpu_shader_program.h"

#include <OpenColorIO/OpenColorIO.h>

#include <exception>

#include "engine/color/ocio/ocio_transform.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vell {

GpuShaderProgram ExtractOcioGpuShader(const std::shared_ptr<const OCIO::Processor>& processor,
                                      const std::string& functionName, const std::string& resourcePrefix,
                                      std::int32_t language) {
  GpuShaderProgram program;
  try {
    if (!processor) return GpuShaderProgram{};
    OCIO::ConstGPUProcessorRcPtr gpu = processor->getDefaultGPUProcessor();
    OCIO::GpuShaderDescRcPtr desc = OCIO::GpuShaderDesc::CreateShaderDesc();
    desc->setLanguage(language == kGpuLanguageHlsl ? OCIO::GPU_LANGUAGE_HLSL_DX11 : OCIO::GPU_LANGUAGE_MSL_2_0);
    desc->setFunctionName(functionName.c_str());
    desc->setResourcePrefix(resourcePrefix.c_str());
    gpu->extractGpuShaderInfo(desc);

    // OCIO 2.1 reports no binding indexes: tables take consecutive slots in
    // list order, 3D tables first, so every table has a slot of its own.
    std::uint32_t slot = 0;
    for (unsigned i = 0; i < desc->getNum3DTextures(); ++i) {
      const char* textureName = nullptr;
      const char* samplerName = nullptr;
      unsigned edge = 0;
      OCIO::Interpolation interpolation = OCIO::INTERP_DEFAULT;
      desc->get3DTexture(i, textureName, samplerName, edge, interpolation);
      const float* values = nullptr;
      desc->get3DTextureValues(i, values);
      GpuShaderTexture t;
      t.textureName = textureName ? textureName : "";
      t.samplerName = samplerName ? samplerName : "";
      t.is3D = 1;
      t.width = t.height = t.depth = edge;
      t.channels = 3;
      t.linear = interpolation != OCIO::INTERP_NEAREST;
      t.binding = slot++;
      const std::size_t count = static_cast<std::size_t>(edge) * edge * edge * 3;
      if (values != nullptr) t.values.assign(values, values + count);
      program.textures.push_back(std::move(t));
    }
    for (unsigned i = 0; i < desc->getNumTextures(); ++i) {
      const char* textureName = nullptr;
      const char* samplerName = nullptr;
      unsigned width = 0, height = 0;
      OCIO::GpuShaderDesc::TextureType channel = OCIO::GpuShaderDesc::TEXTURE_RGB_CHANNEL;
      OCIO::Interpolation interpolation = OCIO::INTERP_DEFAULT;
      desc->getTexture(i, textureName, samplerName, width, height, channel, interpolation);
      const float* values = nullptr;
      desc->getTextureValues(i, values);
      GpuShaderTexture t;
      t.textureName = textureName ? textureName : "";
      t.samplerName = samplerName ? samplerName : "";
      t.is3D = 0;
      t.width = width;
      t.height = height <= 1 ? 1 : height;
      // OCIO 2.1 declares a table of one row as a one-dimensional texture.
      t.is1D = height <= 1;
      t.depth = 1;
      t.channels = channel == OCIO::GpuShaderDesc::TEXTURE_RED_CHANNEL ? 1 : 3;
      t.linear = interpolation != OCIO::INTERP_NEAREST;
      t.binding = slot++;
      const std::size_t count = static_cast<std::size_t>(t.width) * t.height * t.channels;
      if (values != nullptr) t.values.assign(values, values + count);
      program.textures.push_back(std::move(t));
    }
    const char* text = desc->getShaderText();
    program.language = language == kGpuLanguageHlsl ? kGpuLanguageHlsl : kGpuLanguageMetal;
    program.shaderText = text ? text : "";
    program.sourceText = program.shaderText;
    program.functionName = functionName;
    program.valid = !program.shaderText.empty();
  } catch (const std::exception&) {
    return GpuShaderProgram{};
  }
  return program;
}

GpuShaderProgram ExtractIdentityOcioGpuShader(const OcioConfigHandle& handle, const std::string& functionName,
                                              const std::string& resourcePrefix, std::int32_t language) {
  auto group = OCIO::GroupTransform::Create();
  OCIO::ConstProcessorRcPtr processor = handle.config->getProcessor(group);
  return ExtractOcioGpuShader(processor, functionName, resourcePrefix, language);
}

}  // namespace vell
