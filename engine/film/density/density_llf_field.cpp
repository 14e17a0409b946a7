#include "engine/film/density/density_llf_field.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/film/density/llf_anchors.h"
#include "engine/input/sources/spatial_source_sampling.h"

namespace vell {
namespace {

constexpr double kExportFieldLongEdge = 2048.0;
constexpr const char* kCpuBackendName = "cpu";

bool FiniteField(const cv::Mat& field) {
  return !field.empty() && field.type() == CV_32FC1 && cv::checkRange(field);
}

// Output pixel centres onto source pixel centres for a source `scale` times
// the output's size along each axis.
std::array<float, 9> CentreScaling(double sx, double sy) {
  return {static_cast<float>(sx), 0.0f, static_cast<float>(0.5 * sx - 0.5),
          0.0f, static_cast<float>(sy), static_cast<float>(0.5 * sy - 0.5),
          0.0f, 0.0f, 1.0f};
}

}  // namespace

cv::Mat ResampleThroughBackend(ApplyBackend& backend, const cv::Mat& image, const SpatialSourceMap& map) {
  if (backend.IsGpu()) {
    cv::Mat output;
    if (!backend.DisplayOutputFloatSpatialMap(image, map, output)) return {};
    return output;
  }
  if (backend.BackendName() != kCpuBackendName) return {};
  try {
    return ApplySpatialSourceMap(image, map);
  } catch (const std::runtime_error&) {
    return {};
  }
}

DensityLlfField PrepareExportDensityLlfField(ApplyBackend& backend, const cv::Mat& image, const SpatialSourceMap& map,
                                             const FilmApplyState& state, int frame,
                                             const FilmAnalysisSettings& settings, const std::string& ocioConfig,
                                             const AdjustmentToneParams* adjust, float shadowStrength,
                                             float highlightStrength, const DensityLlfFieldPreparation& prepare) {
  if (image.empty() || image.type() != CV_32FC3 || !IsValidSpatialSourceMap(map) || map.sourceWidth != image.cols ||
      map.sourceHeight != image.rows || map.outputOriginX != 0 || map.outputOriginY != 0 || map.inputOriginX != 0 ||
      map.inputOriginY != 0) {
    return {};
  }
  const int width = image.cols;
  const int height = image.rows;
  const double scale = std::min(kExportFieldLongEdge / std::max(width, height), 1.0);
  const int reducedWidth = std::max(1, static_cast<int>(std::lround(scale * width)));
  const int reducedHeight = std::max(1, static_cast<int>(std::lround(scale * height)));

  // The caller's map stays as it is; the reduction works on a copy.
  SpatialSourceMap reduction = map;
  reduction.outputWidth = reducedWidth;
  reduction.outputHeight = reducedHeight;
  reduction.projective = CentreScaling(static_cast<double>(width) / reducedWidth,
                                       static_cast<double>(height) / reducedHeight);
  const std::optional<SpatialSourceMap> completed = FinalizeSpatialSourceMap(reduction);
  if (!completed) return {};
  cv::Mat reduced = ResampleThroughBackend(backend, image, *completed);
  if (reduced.empty()) return {};
  if (prepare) {
    cv::Mat prepared;
    if (!prepare(reduced, scale, prepared)) return {};
    reduced = prepared;
  }

  cv::Mat field;
  const cv::Mat converted = SolveLlfAnchors(backend, reduced, state, frame, settings, ocioConfig, adjust, cv::Mat(),
                                            shadowStrength, highlightStrength, &field);
  if (converted.empty() || field.rows != reducedHeight || field.cols != reducedWidth || !FiniteField(field)) {
    return {};
  }
  return {field, width, height};
}

cv::Mat WarpDensityLlfField(ApplyBackend& backend, const DensityLlfField& field, const SpatialSourceMap& map) {
  if (!FiniteField(field.field) || map.sourceWidth != field.width || map.sourceHeight != field.height ||
      !IsValidSpatialSourceMap(map)) {
    return {};
  }
  SpatialSourceMap onField;
  onField.sourceWidth = field.field.cols;
  onField.sourceHeight = field.field.rows;
  onField.outputWidth = map.outputWidth;
  onField.outputHeight = map.outputHeight;
  onField.outputOriginX = map.outputOriginX;
  onField.outputOriginY = map.outputOriginY;
  // Full-resolution positions onto field positions, after the map's own.
  const std::array<float, 9> s = CentreScaling(static_cast<double>(field.field.cols) / field.width,
                                               static_cast<double>(field.field.rows) / field.height);
  const std::array<float, 9>& m = map.projective;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += static_cast<double>(s[3 * r + k]) * m[3 * k + c];
      onField.projective[static_cast<std::size_t>(3 * r + c)] = static_cast<float>(sum);
    }
  }
  // Output pixels at the frame's edge read up to half a field pixel beyond
  // the outer field pixel centres; they take the edge value instead of
  // losing the delta there.
  onField.edgeTolerance = 1;
  if (!IsValidSpatialSourceMap(onField)) return {};
  const std::optional<cv::Rect> footprint = ComputeSpatialSourceFootprint(onField);
  if (!footprint) return {};
  onField.inputOriginX = footprint->x;
  onField.inputOriginY = footprint->y;

  cv::Mat region;
  cv::cvtColor(field.field(*footprint), region, cv::COLOR_GRAY2BGR);
  const cv::Mat warped = ResampleThroughBackend(backend, region, onField);
  if (warped.empty()) return {};
  cv::Mat channel;
  cv::extractChannel(warped, channel, 0);
  return channel;
}

}  // namespace vell
