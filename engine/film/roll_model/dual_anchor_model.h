// The dual-anchor density model: a roll response that needs no fitting
// core. Each channel is anchored at the roll's base density (the per-frame
// fan-out over the admitted frames) and at its bright density (per frame,
// the 6 x 6 blocks whose least dense channel lies furthest above the base;
// the median over the frames), and the two are joined by a straight line on
// one exposure axis shared by the three channels: exposure 0 .. J maps onto
// density 0 .. E_c above the base, J the geometric mean of the extents E_c.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/fit/film_fit_records.h"
#include "engine/film/roll_model/anchor_fit_records.h"

namespace vell {

inline constexpr const char* kDualAnchorMethod = "cpu_dual_anchor_v3";
// Stage ids of the dual-anchor model's timings: the base densities (index
// -1) and each frame's bright-anchor block scan (index = frame).
inline constexpr const char* kDualAnchorBaseStage = "dual_anchor_base_density";
inline constexpr const char* kDualAnchorBrightStage = "dual_anchor_bright_anchor";

// Every bad input is a result with its reason ("invalid_dmin_percentile",
// "insufficient_joint_density_extent") and the default model; a
// cancellation leaves as FilmFitCancelled. The hooks are asked at the start,
// by the fan-out, and before each block of every 16th block row.
FilmFitResult BuildDualAnchorModel(const AnchorFitRequest& request, const EngineCallHooks& hooks);

// One frame's bright anchor over the base `dMin`: per channel, the median of
// the bright blocks' channel medians, and how many blocks were bright.
struct BrightAnchor {
  std::array<double, 3> density{0.0, 0.0, 0.0};
  std::uint32_t brightCount = 0;
};
// None when `samples` (CV_64FC3) has fewer than 4 whole 6 x 6 blocks whose
// 36 pixels are finite in every channel.
std::optional<BrightAnchor> FindBrightAnchor(const cv::Mat& samples, const std::array<double, 3>& dMin,
                                             const EngineCallHooks& hooks);

}  // namespace vell
