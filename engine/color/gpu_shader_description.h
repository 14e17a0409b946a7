// Description of a generated GPU shader function and the lookup tables it
// reads: what the OCIO shader extraction and our own generators produce and
// the compute backends compile. The backends splice the text into their
// kernels and upload the tables as textures. Plain records, free of OCIO, so
// that layers without OCIO can write and read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

struct GpuShaderTexture {
  std::string textureName;
  std::string samplerName;
  std::uint8_t is3D = 0;
  std::uint8_t is1D = 0;        // non-3D tables: one-dimensional, else two
  std::uint32_t width = 0;      // edge length for 3D
  std::uint32_t height = 1;     // edge length for 3D; at least 1
  std::uint32_t depth = 1;      // edge length for 3D; 1 otherwise
  std::uint32_t channels = 3;   // 3 for 3D and RGB tables, 1 for single-channel
  std::uint8_t linear = 0;      // linear filtering (the table is not nearest)
  std::uint32_t binding = 0;    // slot of the texture and its sampler
  std::vector<float> values;    // width * height * depth * channels, OCIO's layout
};

struct GpuShaderProgram {
  std::uint8_t valid = 0;        // shaderText is not empty
  std::uint8_t sourceGain = 0;   // kernels multiply each input pixel by a per-dispatch gain
  std::uint8_t strictFloat = 0;  // compile without fast-math
  std::int32_t language = 0;     // 0 Metal, 1 HLSL (shader model 5), 2 OpenCL C 1.2
  std::string shaderText;
  std::string sourceText;
  std::string functionName;
  std::string key;
  std::vector<GpuShaderTexture> textures;  // 3D tables first
};

inline constexpr std::int32_t kGpuLanguageMetal = 0;
inline constexpr std::int32_t kGpuLanguageHlsl = 1;
// OpenCL C 1.2 for the OpenCL backend. OCIO emits no OpenCL: programs in this
// language come from our own generators only.
inline constexpr std::int32_t kGpuLanguageOpenCl = 2;

}  // namespace vell
