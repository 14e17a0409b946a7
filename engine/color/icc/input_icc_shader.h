// The analytic GPU form of a matrix-and-curves input ICC profile: one
// "InputProfile" function that evaluates the profile's three parametric tone
// curves, its matrix into the destination primaries and, for sRGB, the sRGB
// encoding. Written in Metal, HLSL or OpenCL C 1.2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/color/gpu_shader_description.h"

namespace vell {

class InputIccTransformContext;

// The value as a 32-bit float in scientific notation with nine digits after
// the point, independent of the locale (2.4 gives "2.400000095e+00").
std::string FormatShaderFloat(double value);

// The analytic program for the context's source profile and destination, or
// an invalid (empty) program when the profile's curves are not single
// parametric segments, its black does not map to black or Little CMS fails.
// Languages: kGpuLanguageMetal, kGpuLanguageHlsl, kGpuLanguageOpenCl.
GpuShaderProgram CompileInputIccShader(const InputIccTransformContext& source,
                                       const std::vector<std::uint8_t>& profileBytes, std::int32_t language);

// The break point of the first segment of the source profile's TRC of
// `channel` (0 red, 1 green, 2 blue): −b/a for parametric types 2 and 3, d for
// types 4 and 5; NaN for any other curve.
double InputIccTrcBreakPoint(const InputIccTransformContext& source, int channel);

// Name of the kernel in InputProfileOpenClKernelSource.
inline constexpr const char* kInputProfileOpenClKernel = "vell_input_profile";

// A complete OpenCL C 1.2 source around an OpenCL input-profile program:
// kernel vell_input_profile(src, dst, gainR, gainG, gainB, pixelCount, ...)
// reads interleaved RGB floats, multiplies them by the gains, runs the
// program's function and writes interleaved RGB floats. A program with
// textures takes each as two further kernel arguments in binding order, its
// image (image3d_t, image1d_t or image2d_t, read only) and its sampler,
// handed on to the function before the pixel. Empty for a program in another
// language.
std::string InputProfileOpenClKernelSource(const GpuShaderProgram& program);

}  // namespace vell
