// The display chain: a rendered positive (ADX code values, CV_32FC3) to
// display values, following one frame's display configuration. Each route
// tries the backend's GPU operations where the configuration allows them and
// falls back to the same steps on the CPU; a configuration that requires the
// GPU turns a GPU failure into an error instead.
#pragma once

#include <optional>

#include "engine/color/display/display_road.h"
#include "foundation/threads/cancel_token.h"

namespace cv {
class Mat;
}

namespace vell {

class ApplyBackend;
struct AdjustmentToneParams;
struct FrameDisplayConfig;
struct OcioTransform;

// The display image, or an empty image when the configuration has nothing to
// show (positive display mode, no display transform, a Cineon route missing
// its output transform) or the image is not CV_32FC3. The input may be
// changed in place. `adjust` may be null.
//
// Throws std::invalid_argument "invalid_balanced_shadow_recipe" before any
// pixel is touched, and std::runtime_error "gpu_display_chain_unavailable",
// "gpu_display_transform_failed", "gpu_display_curve_failed",
// "gpu_display_gamut_safety_failed" or "gpu_adx_highlight_safety_failed".
//
// The CPU steps run as fused row passes over the program's row bands. On the
// exact road they compute what the steps compute one by one; the preview
// road trades exact per-pixel math for tables (display_road.h).
cv::Mat ApplyDisplayChain(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend,
                          const AdjustmentToneParams* adjust, DisplayRoad road = DisplayRoad::kExact);

// Whether the ACES route (with its user LUTs) can stay on the GPU.
bool CanRunGpuAcesChain(const FrameDisplayConfig& config, ApplyBackend& backend, bool primaryOn);

// The automatic balanced shadow strength of a rendered positive.
std::optional<float> MeasureBalancedShadowStrength(const cv::Mat& image, const OcioTransform& csc,
                                                   const CancelToken& cancel = {});

// The gamut safety step as the configuration asks for it.
void ApplyConfiguredGamutSafety(const FrameDisplayConfig& config, cv::Mat& image, ApplyBackend& backend);

// The Cineon monitor encoding of a CV_32FC3 image in place: a soft shoulder
// above 0.85, then the viewer gamma and the sRGB code.
void EncodeCineonMonitor(cv::Mat& image, float viewerGamma);

// Internal steps, exposed for the render paths that finish images themselves.
void RequireCpuDisplayFallback(const FrameDisplayConfig& config, ApplyBackend& backend);
cv::Mat ApplyDisplayProcessorCpu(cv::Mat image, const OcioTransform& transform);
bool RunGpuAcesLutChain(const cv::Mat& image, const FrameDisplayConfig& config, ApplyBackend& backend,
                        const AdjustmentToneParams* adjust, cv::Mat& result);
cv::Mat FinishDisplayChain(cv::Mat image, const FrameDisplayConfig& config, ApplyBackend& backend,
                           const AdjustmentToneParams* adjust);
cv::Mat FinishDisplayChainCpu(cv::Mat image, const FrameDisplayConfig& config, const AdjustmentToneParams* adjust);

}  // namespace vell
