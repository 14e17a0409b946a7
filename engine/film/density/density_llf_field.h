// The density LLF's delta field for exports and other geometries: an
// export computes it once per frame from a copy reduced to a long edge of
// at most 2048 pixels, and every other geometry resamples that field
// through its own spatial map.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/compute/interface/apply_backend.h"
#include "engine/compute/interface/spatial_source_map.h"
#include "engine/film/apply/film_apply_state.h"
#include "engine/film/film_analysis_settings.h"

namespace vell {

// A delta field (CV_32FC1, one density change per pixel) and the
// full-resolution size it belongs to.
struct DensityLlfField {
  cv::Mat field;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Prepares the reduced image before the field is computed: (reduced image,
// scale factor, output) -> false to give up.
using DensityLlfFieldPreparation = std::function<bool(const cv::Mat& reduced, double scale, cv::Mat& output)>;

// The image resampled through the map: on a GPU backend by its spatial-map
// pass, on the CPU backend by the CPU sampler. Empty when the backend is
// neither or the resampling fails.
cv::Mat ResampleThroughBackend(ApplyBackend& backend, const cv::Mat& image, const SpatialSourceMap& map);

// The frame's delta field at a long edge of at most 2048 pixels, recorded
// with the frame's full size. `image`: the full-resolution transmittance
// (CV_32FC3); `map`: the frame's map, whose source is the image and whose
// offsets are 0 (it is copied, never changed). Empty (0 x 0) when a check
// fails or the backend gives nothing; SolveLlfAnchors' exceptions pass.
DensityLlfField PrepareExportDensityLlfField(ApplyBackend& backend, const cv::Mat& image, const SpatialSourceMap& map,
                                             const FilmApplyState& state, int frame,
                                             const FilmAnalysisSettings& settings, const std::string& ocioConfig,
                                             const AdjustmentToneParams* adjust, float shadowStrength,
                                             float highlightStrength,
                                             const DensityLlfFieldPreparation& prepare = nullptr);

// The field resampled into the output geometry of `map` (whose source is
// the field's full-resolution frame), pixel centres aligned: CV_32FC1 of
// the map's output size, or empty when the field or map does not fit.
cv::Mat WarpDensityLlfField(ApplyBackend& backend, const DensityLlfField& field, const SpatialSourceMap& map);

}  // namespace vell
