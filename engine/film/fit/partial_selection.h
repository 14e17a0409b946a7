// Order statistics by partial selection, shared by every analysis stage of
// the film layer that needs a median, a percentile or a quartile.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vell {

// Rearranges `values` so that values[position] holds what a full ascending
// sort would put there, with smaller or equal values before it and larger or
// equal values after it. The values must not hold NaN; a position at or
// beyond the end leaves the values unchanged.
void PartialSelect(std::span<double> values, std::size_t position);

// The interpolated percentile at fraction q of a non-empty list (reordering
// it): h = (n - 1) q, j = floor(h) and the result a (1 - (h - j)) + (h - j) b
// between the j-th smallest value a and the next one b; the largest value
// for j at or past the end, the smallest for q at or below 0. 0 for an empty
// list.
double InterpolatedPercentile(std::span<double> values, double q);

// The same selection over single-precision values.
void PartialSelect(std::span<float> values, std::size_t position);

// The quantile rule of the per-frame stages: p = q (n - 1), k = floor(p),
// a = the k-th smallest value (0-based), b = the next one, and the result
// std::lerp(a, b, p - k) (a itself when k is the last position). Reorders
// the values; they must not hold NaN. q is held to [0, 1]; 0 for an empty
// list, which callers never pass.
float LinearQuantile(std::span<float> values, double q);

// A red, green, blue triple of densities (or of values normalised from
// them).
using RgbSample = std::array<float, 3>;

// LinearQuantile of each channel of a list of triples; the list is left as
// it was.
RgbSample ChannelQuantiles(std::span<const RgbSample> samples, double q);

}  // namespace vell
