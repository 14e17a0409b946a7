// The rules of a SpatialSourceMap (which source position feeds each output
// pixel): its validity, the conservative source footprint of its output,
// the CPU reference sampler, and the completion of a map for sampling.
// The GPU sampler of the compute backend follows the same rule; this one is
// the reference.
#pragma once

#include <array>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "engine/compute/interface/spatial_source_map.h"

namespace vell {

// Sizes, origins and samples in range, a finite invertible matrix whose
// denominator keeps one sign over the output corners, and finite channel
// models whose radial mapping stays monotonic on the lens circle.
bool IsValidSpatialSourceMap(const SpatialSourceMap& map);

// The inverse of the map's matrix in double, by adjugate over determinant;
// none when the determinant is 0 or not finite, or an entry of the inverse
// is not finite.
std::optional<std::array<double, 9>> InvertSpatialMatrix(const std::array<float, 9>& matrix);

// The smallest source rectangle (full-source pixels) the sampler can read
// for the map, bounded by outward-rounded interval arithmetic; (0, 0, 1, 1)
// when no sample lands on the source. None for an invalid or projective map
// or when the bounds are not finite.
std::optional<cv::Rect> ComputeSpatialSourceFootprint(const SpatialSourceMap& map);

// The CPU reference sampler. `region`: CV_32FC3, the full source's rectangle
// starting at the map's input origin. Returns the output (outputHeight x
// outputWidth, CV_32FC3, made with the region's allocator): per output
// pixel the mean of its grid of sub-samples, each read bilinearly at its
// channel's source position; samples beyond the lens circle or the source
// add nothing but still count. An empty region comes back as it is.
// Throws std::runtime_error "invalid_spatial_map",
// "invalid_spatial_source_region", "spatial_source_footprint_not_covered"
// or "spatial_source_footprint_violation" (the last two only with the
// half-pixel edge set).
cv::Mat ApplySpatialSourceMap(const cv::Mat& region, const SpatialSourceMap& map);

// The map completed for sampling: a sample grid per direction dense enough
// for the matrix's scale times the largest radial magnification, and the
// half-pixel edge set. None unless the map is valid and affine, or when the
// grid would need more than 1024 samples per direction.
std::optional<SpatialSourceMap> FinalizeSpatialSourceMap(const SpatialSourceMap& map);

}  // namespace vell
