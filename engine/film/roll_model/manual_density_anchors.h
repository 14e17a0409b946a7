// Manual density anchors: the user's dmin and dmax picks, for the roll and
// for single frames, turned into two-point linear response curves of the
// dual-anchor shape. A missing pick is completed from the automatic roll
// model's anchors, or, for the roll's dmin, from the roll's base density.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/film/fit/film_fit_records.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/roll_model/anchor_fit_records.h"

namespace vell {

inline constexpr const char* kManualDensityAnchorsMethod = "manual_density_anchors_v1";

// One anchor pair in absolute densities (the scale of a curve's dMin), R, G, B.
struct ManualAnchorRequest {
  std::array<double, 3> low{0.0, 0.0, 0.0};  // dmin
  bool hasLow = false;
  std::array<double, 3> high{0.0, 0.0, 0.0};  // dmax
  bool hasHigh = false;
};

// Version 3: each channel's densities 0 and s_c = high_c - low_c above
// `low` at the exposures 0 and J, the geometric mean of the spans. None when
// an anchor or span is not a finite float or a span is at most 0.00001.
std::optional<DensityResponseCurve> BuildTwoAnchorCurve(const std::array<double, 3>& low,
                                                        const std::array<double, 3>& high, std::uint32_t trainCount,
                                                        float transmittanceOffset);

// The roll model with the picks applied, method "manual_density_anchors_v1".
// `frames` is empty or holds one pair per frame of the request. Without any
// pick the automatic model comes back as it is (ok when it is valid, else
// "automatic_model_unavailable"); every other failure is a reason with the
// default model. Not cancellable: the base-density fallback runs the
// per-frame fan-out with empty hooks.
FilmFitResult SolveManualDensityAnchors(const AnchorFitRequest& request, const RollFilmModel& automatic,
                                        const ManualAnchorRequest& roll,
                                        const std::vector<ManualAnchorRequest>& frames, float transmittanceOffset);

}  // namespace vell
