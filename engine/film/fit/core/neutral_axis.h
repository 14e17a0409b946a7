// The roll's neutral axis: the path that the greys of the scene trace
// through density space, found from the pooled samples of a roll without
// knowing which samples are grey. A negative records every colour of a
// scene, but only the greys (of every lightness, lit by one unknown light)
// line up along one monotone path that crosses the whole density range; a
// coloured surface or a textured background fills a shorter stretch of
// density or lies off that path. The search scores candidate lines by how
// many samples lie close to them in each green-density bin, counting each
// bin's support by its square root so that a path crossing many bins beats
// one dense blob; the best line is then refined bin by bin into the
// medians of the samples near it, so the axis may bend where the channels'
// toes and shoulders differ.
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

// `points`: the pooled samples; `tolerance`: the least inlier half-width
// (the noise of the samples may widen it). Deterministic: the same points
// give the same axis. The hooks are asked every 32 candidate lines and per
// refinement round.
NeutralAxis FindNeutralAxis(const std::vector<DensityTriple>& points, const std::vector<int>& groups, double tolerance,
                            const CoreFitConstants& constants, const EngineCallHooks& hooks);

// The grey at green density g on the axis (linear between its points,
// continued along the end segments' average slope beyond them).
DensityTriple NeutralAt(const NeutralAxis& axis, double g);

}  // namespace vell::fit_core
