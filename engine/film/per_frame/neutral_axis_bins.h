// The neutral (gray) axis of a frame's samples: the centroids of the most
// nearly neutral samples in three bands of green density, and the map of
// red and blue onto green that runs through them.
#pragma once

#include <span>

#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/fit/partial_selection.h"
#include "engine/film/per_frame/density_range.h"

namespace vell {

struct GrayBin {
  RgbSample centroid{0.0f, 0.0f, 0.0f};  // normalised by the range
  float weight = 0.0f;                   // 0: no bin
};

// The samples, normalised by `range`, whose green (the guide's green when a
// guide is given) lies in [low, high]; of those the most nearly neutral ones
// (distance of red and blue from green, in the guide when given), at most
// `distanceCap` away. Weight 0 when fewer than 214 fall in the band or fewer
// than 64 are neutral enough. `guide`: empty, or one triple per sample.
GrayBin GrayBinCentroid(std::span<const RgbSample> samples, const DensityRange& range,
                        std::span<const RgbSample> guide, float low, float high, float distanceCap);

// Fits the block's red and blue axis slope, offset and bend (green keeps the
// identity) through the gray bins centred at 0.22, 0.5 and 0.78, scaled
// towards the identity by the bins' weights. Leaves the block as it was when
// fewer than two bins are found.
void FitNeutralAxisBins(std::span<const RgbSample> samples, const DensityRange& range, PairedDensityAdxParams& block,
                        std::span<const RgbSample> guide = {});

}  // namespace vell
