// The density range of a frame's samples: where each channel's
// normalisation starts (origin) and how much density maps to 1 (span).
#pragma once

#include <span>

#include "engine/film/fit/partial_selection.h"

namespace vell {

struct DensityRange {
  RgbSample origin{0.0f, 0.0f, 0.0f};
  RgbSample span{0.0f, 0.0f, 0.0f};
};

// Origin at each channel's 0.01 quantile, span up to its 0.99 quantile.
// `samples` must not be empty.
DensityRange ChannelRange(std::span<const RgbSample> samples);

// The range from `lo` to `hi` widened towards the samples' extreme tails
// (0.0001 and 0.9999 quantiles), each channel in proportion to its span and
// all three by one common amount. All zeros when any span of `hi` - `lo` is
// 0.08 or less. `samples` must not be empty.
DensityRange ExtendDensityRange(std::span<const RgbSample> samples, const RgbSample& lo, const RgbSample& hi);

// `sample` normalised by the range, per channel (d - origin) / span.
inline RgbSample NormaliseByRange(const RgbSample& sample, const DensityRange& range) {
  return {(sample[0] - range.origin[0]) / range.span[0], (sample[1] - range.origin[1]) / range.span[1],
          (sample[2] - range.origin[2]) / range.span[2]};
}

// Rec. 709 luminance weights of a normalised triple.
inline float NormalisedLuminance(const RgbSample& x) { return 0.2126f * x[0] + 0.7152f * x[1] + 0.0722f * x[2]; }

}  // namespace vell
