// The 3D-LUT GPU program of an input ICC profile: the profile sampled on a
// cube by Little CMS, turned into an OCIO 3D LUT with tetrahedral
// interpolation and extracted as an "InputProfile" function.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/color/gpu_shader_program.h"

namespace vell {

// `table` holds edge³ RGB triples, red index slowest and blue fastest. An
// invalid program for OpenCL (OCIO writes no OpenCL) or a table of the wrong
// size; OCIO errors while building the processor pass to the caller.
GpuShaderProgram BuildInputIccLutProgram(const std::vector<float>& table, std::uint32_t edge, std::int32_t language);

}  // namespace vell
