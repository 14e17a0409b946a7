// The GPU form of a spectral conversion: one generated "OCIODisplay"
// function that maps a pixel of camera transmittance to normalised print
// codes exactly as the CPU conversion does (camera density, table lookup,
// the optional density curves, code values, the neutral film curve, the
// density offsets and gain), with the textures it reads. The backend
// compiles it like an input-profile program.
//
// Three text forms: Metal (language 0), the HLSL-style form (any language
// other than 0 and 2), and OpenCL C 1.2 (kGpuLanguageOpenCl). In the Metal
// and OpenCL forms every texture arrives as a function parameter followed by
// its sampler, in binding order, before the pixel; the OpenCL form reads
// texels with integer coordinates, so its samplers must be nearest and
// unnormalised.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/color/gpu_shader_description.h"

namespace vell {

struct AdjustmentToneParams;
struct FilmCurveModel;
struct SpectralLut;

// Texture names of the generated function.
inline constexpr const char* kSpectralCubeTexture = "spectral_cube";
inline constexpr const char* kSpectralCubeSampler = "spectral_sampler";
inline constexpr const char* kSpectralCurvesTexture = "spectral_curves";
inline constexpr const char* kSpectralCurvesSampler = "spectral_curve_sampler";
inline constexpr const char* kSpectralNeutralTexture = "spectral_neutral";
inline constexpr const char* kSpectralNeutralSampler = "spectral_neutral_sampler";
inline constexpr const char* kSpectralFunctionName = "OCIODisplay";

// Writes the function for `lut` (its version, edge and density range) over
// `table` (the conversion's rebased and weighted table, edge^3 * 3 values)
// into `program`, replacing what it held. `adjust` may be null. The neutral
// film curve is the table of NeutralInverseModelId(filmCurveMode), if it has
// one. Throws std::runtime_error "spectral_neutral_curve_size" when that
// table holds neither 0 nor 65536 entries; `program` is then left as it was.
void GenerateSpectralShader(GpuShaderProgram& program, const SpectralLut& lut, const std::vector<float>& table,
                            const AdjustmentToneParams* adjust, std::int32_t language, int filmCurveMode);

// The same with the film curve model given directly.
void GenerateSpectralShaderWithCurve(GpuShaderProgram& program, const SpectralLut& lut,
                                     const std::vector<float>& table, const AdjustmentToneParams* adjust,
                                     std::int32_t language, const FilmCurveModel& filmCurve);

}  // namespace vell
