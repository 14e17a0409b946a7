// Moving positive pixels between colour spaces: into ACEScg through the
// working bridge, and from ACEScg to an output target (with the highlight
// shoulder of the rendered-colorimetric HDR pipeline), plus the viewer's
// presentation textures. Each step runs as a keyed GPU program compiled
// without fast math (the "math=strict_float_v1" of the output keys) or
// through the conversion's OCIO CPU processor.
//
// Images are two-dimensional CV_32FC3, R, G, B. Execution 0 runs on the GPU;
// 1 and 2 run on the CPU; anything else is refused. Every reason text is
// cleared on entry and holds one reason after a failure; the caller's output
// is changed only on success. Nothing throws.
#pragma once

#include <string>

#include "engine/color/adjust/positive_adjust_params.h"
#include "engine/color/display/hdr_display_view.h"
#include "engine/color/gpu_shader_program.h"
#include "engine/color/output/positive_output_target.h"
#include "engine/compute/interface/apply_backend.h"

namespace cv {
class Mat;
}

namespace vell {

// Execution values of the positive output and tile renders (0 and 1 are
// kPositiveExecutionGpu and kPositiveExecutionCpu of the adjustment stages).
inline constexpr int kPositiveExecutionCpuNoGpu = 2;
bool IsKnownPositiveExecution(int execution);

// "positive_strict_float:v1|" + the transform's key.
std::string PositiveStrictFloatProgramKey(const OcioTransform& transform);
// "positive_rendered_hdr_shoulder:v1|" + BuildHdrIntentKey(view).
std::string PositiveRenderedHdrProgramKey(const HdrDisplayView& view);

// The transform's OCIO shader as function "PositiveColorSpace" (resources
// "positive_csc_"), strict float, keyed by its program key; invalid when
// OCIO gives no shader in that language.
GpuShaderProgram BuildPositiveColorSpaceProgram(const OcioTransform& transform, int language);
// The rendered HDR shoulder as function "PositiveRenderedHdr" (float4 in,
// float4 out, alpha passed through) in Metal or OpenCL C 1.2.
GpuShaderProgram BuildPositiveRenderedHdrProgram(const HdrDisplayView& view, int language);
// Registers the transform's program under its key unless the backend
// already has one there; returns the key either way.
std::string EnsurePositiveStrictFloatProgram(ApplyBackend& backend, const OcioTransform& transform);

// The shoulder of the rendered-colorimetric HDR pipeline for one pixel in
// units of 203 cd/m2 (P = peak / 203, knee at 0.75 P); the result is in
// units of 100 cd/m2. The maximum channel lands exactly on the curve and
// the other channels keep their ratios to it.
void ApplyPositiveRenderedHdrShoulder(float peak, float& r, float& g, float& b);

// One conversion: on the CPU a converted copy of the input; on the GPU the
// transform's keyed program. False when the GPU step has no program or
// fails.
bool ApplyPositiveOutputStage(const cv::Mat& input, const OcioTransform& transform, ApplyBackend& backend,
                              int execution, cv::Mat& output);

bool ConvertPositiveColourBridge(const cv::Mat& input, const OcioTransform* bridge, ApplyBackend& backend,
                                 int execution, cv::Mat* output, std::string* reason = nullptr);

// ACEScg to the target's output space. The target is checked first.
bool RenderPositiveOutput(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                          int execution, cv::Mat* output, std::string* reason = nullptr);

// The viewer's textures of an ACEScg image (SDR) or of a Linear P3-D65 image
// after the shoulder (rendered HDR; scene-relative HDR takes ACEScg). Width
// and height are 0 unless a texture of the input's size is returned.
TextureHandle PresentPositiveSdr(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                                 int* width, int* height, std::string* reason = nullptr);
TextureHandle PresentPositiveHdr(const cv::Mat& input, const PositiveOutputTarget& target, ApplyBackend& backend,
                                 int* width, int* height, std::string* reason = nullptr);

}  // namespace vell
