// The local tone operator of a positive's shadows and highlights. It works in
// log2 AP1 luminance ("stops"): the pre-toned source is measured on a coarse
// grid (mean, min, max per cell), the cell means are smoothed by an
// edge-aware recursive filter into a guide field with local extremes, and
// each pixel moves its log luminance by an amount that depends on the local
// mean, held inside the shifted local range. Nothing here throws or reports
// a reason: checks answer false, builders an empty result.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "project/records/positive_adjust.h"

namespace cv {
class Mat;
}

namespace vell {

// Largest grid side and largest tile, in cells and source pixels.
inline constexpr int kPositiveGridMaxSide = 1024;
inline constexpr std::int64_t kPositiveTileMaxPixels = 1 << 20;
inline constexpr int kPositiveSourceMaxSide = 1 << 20;

struct PositiveLocalGrid {
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
  std::int32_t gridWidth = 0;
  std::int32_t gridHeight = 0;

  friend bool operator==(const PositiveLocalGrid&, const PositiveLocalGrid&) = default;
};

// A source rectangle (its first four fields used directly as a cv::Rect) and
// the block of grid cells it covers exactly.
struct PositiveAnalysisTile {
  std::int32_t sourceX = 0;
  std::int32_t sourceY = 0;
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
  std::int32_t gridX = 0;
  std::int32_t gridY = 0;
  std::int32_t gridWidth = 0;
  std::int32_t gridHeight = 0;

  friend bool operator==(const PositiveAnalysisTile&, const PositiveAnalysisTile&) = default;
};

// Where a tile lies in the source: its top-left corner and the source
// distance between neighbouring tile pixels (1 at full resolution).
struct PositiveTilePlacement {
  float originX = 0.0f;
  float originY = 0.0f;
  float stepX = 1.0f;
  float stepY = 1.0f;
};

// The grid of a W x H source: at most 1024 cells on the long side, never
// finer than the source, each side above 1 with the source side's parity;
// 0 x 0 for a source side outside 1..2^20.
PositiveLocalGrid ComputePositiveLocalGrid(int sourceWidth, int sourceHeight);
// A grid is valid when both source sides are positive and its cells are
// the ones ComputePositiveLocalGrid gives that source (and not none).
bool IsExpectedPositiveLocalGrid(const PositiveLocalGrid& grid);
// Source coordinate of grid edge i along an axis (0 x, 1 y), symmetric about
// the centre; -1 for an index outside 0..cells or an empty axis.
std::int64_t MapPositiveGridEdge(const PositiveLocalGrid& grid, int edge, int axis);
// (gridWidth / sourceWidth, gridHeight / sourceHeight); (0, 0) when invalid.
std::array<float, 2> PositiveGridScale(const PositiveLocalGrid& grid);
// Filter scales in cells (sigma x, sigma y); (0, 0) when invalid.
std::array<float, 2> PositiveGuideSigmas(const PositiveLocalGrid& grid);

// Tiles of whole grid cells, each at most 2^20 source pixels, in bands from
// the top; empty for an invalid grid or when no plan fits.
std::vector<PositiveAnalysisTile> PlanPositiveAnalysisTiles(const PositiveLocalGrid& grid);
bool IsValidPositiveAnalysisTile(const PositiveLocalGrid& grid, const PositiveAnalysisTile& tile,
                                 const cv::Mat& image);
// Per-cell (mean, min, max) of log2 luminance of a pre-toned tile, as a
// CV_32FC3 image of the tile's grid size; empty when the tile is refused or
// holds a value that is not finite.
cv::Mat ReducePositiveTileStatistics(const cv::Mat& image, const PositiveLocalGrid& grid,
                                     const PositiveAnalysisTile& tile);

bool IsValidPositiveLocalStatistics(const cv::Mat& statistics, const PositiveLocalGrid& grid);
// Guide field per cell: (smoothed mean, local min, local max); empty when the
// statistics are refused.
cv::Mat BuildPositiveLocalToneField(const cv::Mat& statistics, const PositiveLocalGrid& grid);
// One pass of the edge-aware exponential filter over channel 0 of `source`
// along rows (direction 0) or columns (1), cut by steps of channel 0 of
// `edges`; channels 1 and 2 of the result are 0.
cv::Mat EdgeAwareRecursivePass(const cv::Mat& source, const cv::Mat& edges, int direction, float sigma);

float PositiveLocalToneCurve(float L, float mean, float low, float high, float shadows, float highlights);
// The toned copy of a pre-toned tile, or an empty image when anything is
// refused. Zero strengths return an exact copy.
cv::Mat ApplyPositiveLocalTone(const cv::Mat& tile, const cv::Mat& field, const PositiveLocalGrid& grid,
                               const PositiveTilePlacement& placement, float shadows, float highlights);

// Names the statistics of a working source: its identity text, the pre-tone
// settings (exposure, temperature, tint) and the grid. Empty for an empty or
// oversized text, a refused record or an invalid grid.
std::string BuildPositiveLocalSourceKey(const char* identity, std::size_t length, const PositiveAdjust& adjust,
                                        const PositiveLocalGrid& grid);

}  // namespace vell
