// Bayer demosaicing of a black-subtracted, channel-scaled mosaic with OpenCV,
// whole or in tiles, and the half-size 2x2 cell decodes that skip
// demosaicing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/input/mosaic/sensor_site_table.h"

namespace cv {
class Mat;
class MatAllocator;
template <typename T>
class Rect_;
using Rect = Rect_<int>;
}  // namespace cv

namespace vell {

inline constexpr const char* kBayerMethodBilinear = "opencv_bilinear_v1";
inline constexpr const char* kBayerMethodEdgeAware = "opencv_edge_aware_v1";
inline constexpr const char* kBayerMethodVng = "opencv_vng_v1";

// Timings and payload sizes of one sensor decode step.
struct DemosaicCounters {
  double setupMs = 0;
  double normalizeMs = 0;
  double clampQuantizeMs = 0;
  double demosaicMs = 0;
  double floatConvertMs = 0;
  std::uint64_t inputBytes = 0;
  std::uint64_t normalizedBytes = 0;
  std::uint64_t quantizedBytes = 0;
  std::uint64_t demosaicedBytes = 0;
  std::uint64_t outputBytes = 0;
  std::uint64_t peakPayloadBytes = 0;
  bool tiled = false;

  void RaisePeak(std::uint64_t bytes) {
    if (bytes > peakPayloadBytes) peakPayloadBytes = bytes;
  }
};

// OpenCV conversion code for the colours of the window's first 2x2 cell
// (row by row; either green may be 1 or 3) and a method; -1 when the cell is
// not a Bayer cell.
int BayerDemosaicCode(const std::array<int, 4>& firstCell, std::string_view method);

// Whole-window demosaic into `output` (CV_32FC3, window size). The ceiling
// (>= 1) is the value that maps to full scale. False on a non-Bayer code or
// a refused ceiling.
bool DemosaicBayerWhole(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window,
                        std::string_view method, float ceiling, cv::MatAllocator* allocator, cv::Mat& output,
                        DemosaicCounters* counters);

// One tile of the tiled demosaic: the core written to the output and the
// extended area (2-sample margins, clipped to the window) that is demosaiced.
struct DemosaicTile {
  int coreX, coreY, coreWidth, coreHeight;
  int x, y, width, height;
};
inline constexpr int kDemosaicTileRows = 1024;
inline constexpr int kDemosaicTileColumns = 2048;
std::vector<DemosaicTile> FullFrameDemosaicTiles(int width, int height);
std::vector<DemosaicTile> RegionDemosaicTiles(int frameWidth, int frameHeight, int x, int y, int width, int height);

// Writes a tile's demosaiced core (CV_16UC3) into its place `target` of the
// output (a CV_32FC3 view whose top-left is output (x, y)), scaling samples
// by `toFloat`. Runs on the batch runner's threads, one tile at a time each.
// False fails the demosaic.
using BayerTileFinish = std::function<bool(const cv::Mat& core16, cv::Mat& target, float toFloat, int x, int y)>;

// The plain finish: target = core16 x toFloat.
void ConvertDemosaicedTile(const cv::Mat& core16, cv::Mat& target, float toFloat);

// Bilinear demosaic in tiles of 1024 x 2048, spread over the batch runner.
// `finish` (may be null) replaces the plain conversion of each tile.
bool DemosaicBayerTiled(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window,
                        float ceiling, cv::MatAllocator* allocator, cv::Mat& output, DemosaicCounters* counters,
                        const BayerTileFinish* finish = nullptr);

// Tiled demosaic of a rectangle (visible coordinates) of a frame of
// `frameWidth` x `frameHeight`. `fillTile` writes the CV_16UC1 quantised
// mosaic of an extended tile given in visible coordinates; samples map back
// with the factor ceiling / 65535. `output` becomes CV_32FC3 of the rect's
// size; false on refused arguments or any failed tile.
bool DemosaicRegionTiled(int frameWidth, int frameHeight, int code, int x, int y, int width, int height,
                         float ceiling, const std::function<bool(const DemosaicTile& tile, cv::Mat& tile16)>& fillTile,
                         cv::Mat& output);

// Half grid: one RGB pixel per 2x2 cell (red = mean of colour 0, green = mean
// of colours 1 and 3, blue = mean of colour 2; 0 without samples).
bool DecodeHalfBayerCells(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window,
                          cv::Mat& output, DemosaicCounters* counters);

// Half grid resampled to at most 1024 pixels on the long side by picking
// the nearest cell.
bool DecodeReducedHalfBayerCells(const SensorSiteTable& sites, const SensorMosaicView& mosaic,
                                 const SensorWindow& window, cv::Mat& output);

}  // namespace vell
