// Order statistics by partial selection, shared by every analysis stage of
// the film layer that needs a median, a percentile or a quartile.
#pragma once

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

}  // namespace vell
