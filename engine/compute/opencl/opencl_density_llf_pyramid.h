// The density LLF on the OpenCL device: the pyramid layout of a W x H
// single-channel float image, its memory estimate, the checks of a request
// and the recording of the pyramid passes (prepare, reduce per level, seed,
// collapse per level) into a caller's command buffer, which the caller
// commits. The kernels compute in single precision what the CPU pass
// (engine/film/density/density_llf.h) computes in double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/film/density/density_llf.h"
#include "platform/opencl/opencl_command_buffer.h"
#include "platform/opencl/opencl_program.h"

namespace vell {

// The refusal texts of the planner and the encoder.
inline constexpr const char* kDensityLlfDimensionsExceedIndexRange =
    "Density LLF dimensions exceed the scalar index range";
inline constexpr const char* kDensityLlfParametersInvalid = "Density LLF parameters must be finite and ordered";
inline constexpr const char* kDensityLlfPipelinesMissing = "Density LLF pipelines have not been initialized";
inline constexpr const char* kDensityLlfCommandBufferInvalid =
    "Density LLF requires an uncommitted command buffer on the pipeline device";
inline constexpr const char* kDensityLlfBufferInvalid = "Density LLF buffer missing, undersized or on another device";
inline constexpr const char* kDensityLlfBuffersOverlap = "Density LLF requires distinct non-overlapping buffers";
inline constexpr const char* kDensityLlfShaderMissing = "Density LLF shader missing: ";
inline constexpr const char* kDensityLlfLibraryInvalid = "Density LLF requires a library on the caller device";

// The kernels' shape argument: the pass's level and the next coarser one
// (zero for the prepare pass).
struct DensityLlfShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t coarseWidth = 0;
  std::uint32_t coarseHeight = 0;
};
static_assert(sizeof(DensityLlfShape) == 16);

// The kernels' parameter argument: low, mid, high, sigma, shadows,
// highlights (DensityLlfParams in the same order).
struct DensityLlfKernelParameters {
  float low = 0.0f;
  float mid = 0.0f;
  float high = 0.0f;
  float sigma = 0.0f;
  float shadows = 0.0f;
  float highlights = 0.0f;
};
static_assert(sizeof(DensityLlfKernelParameters) == 24);

struct DensityLlfLevel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t packedOffset = 0;  // bytes into the packed buffer
  std::uint64_t reconOffset = 0;   // bytes into the reconstruction buffer; 0 for level 0
};

// Levels finest first: level 0 is W x H, each next ((w + 1) / 2) x
// ((h + 1) / 2), ending with the first 1 x 1 level. Every level starts at a
// multiple of 256 bytes; level 0's reconstruction is the output buffer.
struct DensityLlfLayout {
  std::vector<DensityLlfLevel> levels;
  std::uint64_t inputBytes = 0;   // W * H * 4
  std::uint64_t outputBytes = 0;  // W * H * 4
  std::uint64_t packedBytes = 0;  // 16 bytes a pixel of every level
  std::uint64_t reconBytes = 0;   // 4 bytes a pixel of levels 1 on, at least 256
  std::uint64_t totalBytes = 0;   // the four together
};

struct DensityLlfPipelines {
  platform::OpenClPipeline prepare;
  platform::OpenClPipeline reduce;
  platform::OpenClPipeline seed;
  platform::OpenClPipeline collapse;
  cl_device_id device = nullptr;
  bool ready = false;
};

// Makes the four pipelines from `program` for `device`, in the order
// prepare, reduce, seed, collapse; the first failure stops and sets `error`
// ("Density LLF shader missing: <name>" or the pipeline's failure). The
// pipelines are stored only when all four were made.
bool CreateDensityLlfPipelines(DensityLlfPipelines& pipelines, const platform::ClProgram& program,
                               cl_device_id device, std::string& error);

// Accepts 1 <= width, height <= 1,073,741,823 with width * height < 2^32.
bool PlanDensityLlfLayout(std::uint64_t width, std::uint64_t height, DensityLlfLayout& layout, std::string& error);

struct DensityLlfMemoryEstimate {
  bool ok = false;
  std::uint64_t workingSetBytes = 0;     // 3 x image + pyramid + curves + block + 16 MiB
  std::uint64_t largestBufferBytes = 0;  // the largest single buffer of the apply
};
// False with both figures 0 when a sum does not fit 64 bits.
DensityLlfMemoryEstimate EstimateDensityLlfMemory(const DensityLlfLayout& layout, std::uint64_t imageBytes,
                                                  std::uint64_t curveBytes, std::uint64_t parameterBytes);

// Records the LLF of the width x height floats in `input` into `output`,
// with `packed` and `recon` as scratch (PlanDensityLlfLayout's sizes).
// Zero strengths record one copy of the input. Checks first, in order: the
// layout, the parameters, the pipelines, the command buffer (not committed,
// its queue on the pipelines' device), then each buffer (present, large
// enough, in the queue's context, and not overlapping an earlier one);
// the first failure sets `error` and records nothing.
bool EncodeDensityLlf(const DensityLlfPipelines& pipelines, platform::OpenClCommandBuffer& commands,
                      std::uint32_t width, std::uint32_t height, const DensityLlfParams& params, cl_mem input,
                      cl_mem output, cl_mem packed, cl_mem recon, std::string& error);

}  // namespace vell
