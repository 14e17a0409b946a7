// Filling the kernels' parameter blocks from the engine's records, once per
// render: the output region, a frame's own film model, the roll's shared
// film model with the frame's roll scalars, the density adjustment and the
// ACES adjustment. Every field not set from a record is 0.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "engine/compute/opencl/gpu_parameter_blocks.h"
#include "engine/compute/opencl/opencl_buffer_lease.h"

namespace vell {

class OpenClApplyBackend;
struct AdjustmentToneParams;
struct AeResult;
struct BwApplyParams;
struct DensityResponseCurve;
struct FilmAnalysisSettings;
struct PerFrameApplyParams;
struct RenderRegion;
struct RollFrameProfile;

// The frame's scalars of a roll apply.
struct RollApplyScalars {
  std::array<float, 3> k{1.0f, 1.0f, 1.0f};
  float floorShift = 0.0f;
  float scale = 590.0f;   // ADX code scale
  float offset = 95.0f;   // ADX code offset
  double aePMin = 95.0;
  double aeGain = 1.0;
};
RollApplyScalars RollApplyScalarsOf(const RollFrameProfile& profile, const AeResult& ae,
                                    const FilmAnalysisSettings& settings);

// The identity region unless `region` is enabled with both output sizes at
// least 1; without a matrix the map is (sx, 0, ox; 0, sy, oy).
RoiParamsGPU FillRoiParams(const RenderRegion* region);

// `adjust` may be null. `withDensityCurve` (the film applies and the
// gain-map exports) fills the density curve; the DPX exports leave it off.
// As on the CPU road, the density adjust applies when the identity bit of
// `adjust` is clear, the density curve when its byte is 1, and the paired
// density block (its green span positive) takes the gray axis block with
// the mode marker -1 (else the 18 gray-axis values and six zeros do);
// `pairedGrayAxis` receives which. `bins` counts the entries all three axis
// tables have.
PerFrameParamsGPU FillPerFrameParams(const PerFrameApplyParams& params, const AdjustmentToneParams* adjust,
                                     bool withDensityCurve, bool* pairedGrayAxis = nullptr);

// Whether the drivers take this roll curve: not spectral (version 6) and at
// least two samples.
bool IsGpuRollCurve(const DensityResponseCurve& curve);
RollParamsGPU FillRollParams(const DensityResponseCurve& curve, const RollApplyScalars& scalars,
                             const AdjustmentToneParams* adjust, bool withDensityCurve);

AcesParamsGPU FillAcesParams(const AdjustmentToneParams* adjust);

// The black-and-white block: the density adjust applies when `adjust` is
// given and not the identity, its curve when the curve byte is set; the
// characteristic curve is read from its knots (`film_curve_lut_n` of them).
BwParamsGPU FillBwParams(const BwApplyParams& params, const AdjustmentToneParams* adjust);

// Least-squares slope of x on d over samples first..first+count-1, in double
// precision; 0 when the samples do not determine it.
float EndSlope(const float* d, const float* x, std::size_t first, std::size_t count);
// The smallest and largest density of the three channels; (0, 1) unless the
// smallest is finite and below the largest.
std::pair<float, float> DensityRange(const DensityResponseCurve& curve);

// The curve arrays of the blocks in one curve lease: per frame xs, kr, kb;
// per roll densityR, xR, densityG, xG, densityB, xB.
OpenClCurveLease AcquirePerFrameCurves(OpenClApplyBackend& backend, const PerFrameApplyParams& params);
OpenClCurveLease AcquireRollCurves(OpenClApplyBackend& backend, const DensityResponseCurve& curve);

}  // namespace vell
