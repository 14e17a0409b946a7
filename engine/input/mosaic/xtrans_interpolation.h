// Interpolation of 6x6 X-Trans mosaics: the weighted-neighbour base image
// and the guided refinement of bright or high-contrast blue pixels.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "engine/input/mosaic/sensor_site_table.h"

namespace cv {
class Mat;
}

namespace vell {

using XTransCfaTable = std::array<std::array<int, 6>, 6>;

// Entry [r][c] is the CFA colour of raw position (r, c), r and c in 0..5.
XTransCfaTable BuildXTransCfaTable(const std::function<int(int row, int column)>& colourAt);

// The base image: every pixel keeps its own channel; each missing class
// (red 0, green 1 and 3, blue 2) is the inverse-square-distance weighted
// mean of the sites of that class within radius 2, else 4, else 6, else the
// pixel's own value. At half size each output pixel (i, j) stands for window
// position (min(2i, h - 1), min(2j, w - 1)). `sites` must treat colours
// above 3 as colour 1 for black and scale. False (empty output) without a
// usable mosaic or window.
bool InterpolateXTransWeighted(const SensorSiteTable& sites, const SensorMosaicView& mosaic,
                               const SensorWindow& window, bool halfSize, cv::Mat& output);

// Full-resolution blue plane (CV_32FC1, window size) estimated by colour
// differences against a green plane filled by directional search. Empty at
// half size or without a usable mosaic.
bool EstimateXTransGuidedBlue(const SensorSiteTable& sites, const SensorMosaicView& mosaic,
                              const SensorWindow& window, bool halfSize, cv::Mat& output);

// Whether the blue of base pixel (row, column) is replaced: at or above
// `threshold`; or, when `adaptive`, at or above `lowThreshold` with a 3x3
// blue range of at least `contrast`.
bool SelectXTransBlueRefinement(const cv::Mat& image, int row, int column, float threshold, bool adaptive,
                                float lowThreshold, float contrast);

struct XTransRefinementSettings {
  float threshold = 0.0475f;
  float lowThreshold = 0.035f;
  float contrast = 0.025f;
};

// Runs the guided blue refinement of `method` on the base image in place.
// `estimate` is called at most once, only when some pixel qualifies. Returns
// whether any blue was replaced.
bool RefineXTransBlue(cv::Mat& base, std::string_view method, const XTransRefinementSettings& settings,
                      const std::function<bool(cv::Mat& blue)>& estimate);

}  // namespace vell
