// The roll's neutral axis: the path that the greys of the scene trace
// through density space, found from the pooled samples of a roll without
// knowing which samples are grey. A negative records every colour of a
// scene, but within one frame only the greys (of every lightness, lit by
// one unknown light) line up along one monotone path across much of the
// density range; a coloured surface fills a short stretch of density, or
// lies off that path. The search scores lines through two samples by how
// many (group, green-density bin) cells hold samples close to them, each
// cell counting at most a few, so that support spread over many densities
// within each frame beats one dense patch; the best line is then refined
// into a smooth path (a quadratic per channel) fitted with every cell
// weighing alike, and last corrected bin by bin by the mean offset of the
// samples within a narrow window, so that the axis may bend where the
// channels' toes and shoulders differ. A large coloured surface shaded over
// as wide a density range as the greys can still win: the axis is a
// guess from the picture content, not a measurement of a grey.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "engine/film/fit/core/core_fit_constants.h"
#include "engine/film/fit/engine_call_hooks.h"

namespace vell::fit_core {

// A density triple (red, green, blue) above the roll's reference.
using DensityTriple = std::array<double, 3>;

struct NeutralAxis {
  bool found = false;
  double tolerance = 0.0;  // inlier half-width used, density
  // The axis at ascending green densities: red, green, blue of a grey.
  std::vector<DensityTriple> points;
  std::size_t inliers = 0;  // samples within the tolerance of the axis
  int coveredBins = 0;      // bins holding at least three of them
};

// `points`: the pooled samples; `groups`: the frame of each (0, 1, ...);
// `tolerance`: the inlier half-width. Deterministic: the same points
// give the same axis. The hooks are asked every 32 candidate lines and per
// refinement round.
NeutralAxis FindNeutralAxis(const std::vector<DensityTriple>& points, const std::vector<int>& groups, double tolerance,
                            const CoreFitConstants& constants, const EngineCallHooks& hooks);

// The grey at green density g on the axis (linear between its points,
// continued along the end segments' average slope beyond them).
DensityTriple NeutralAt(const NeutralAxis& axis, double g);

}  // namespace vell::fit_core
