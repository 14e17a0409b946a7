// Tile-by-tile reading of linear DNGs whose full-resolution image is stored
// as LinearRaw tiles compressed with 16-bit lossless JPEG.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/input/readers/tiff_handle.h"

class LibRaw;

namespace vell {

struct RawDecodeContext;

struct LinearDngTileSource {
  TiffHandle handle;  // positioned on the selected directory
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t tileWidth = 0;
  std::int32_t tileHeight = 0;
  cv::Mat tile;                         // reused decoded tile, CV_16UC3
  std::vector<std::uint8_t> compressed;  // reused raw tile bytes
};

// Opens `path` and selects the one directory (main or SubIFD) that holds the
// full-resolution LinearRaw image of the expected size in qualifying tiles.
// Null when the file does not open, no directory qualifies or two do.
std::unique_ptr<LinearDngTileSource> OpenLinearDngTiles(const std::string& path, int width, int height);

// Decodes the tiles a rectangle touches into `output` (height x width,
// CV_16UC3). Reasons: "linear_dng_tile_bounds_invalid",
// "linear_dng_tile_size_invalid", "linear_dng_tile_decode_failed".
bool ReadLinearDngTileRegion(LinearDngTileSource& source, int x, int y, int width, int height, cv::Mat* output,
                             std::string* error = nullptr);

// The routing test for an opened linear DNG: a tile source when the file is
// to be read tile by tile (working colour-space code 8, no raw ICC binding
// or photographic intent, a raised LibRaw memory limit, no camera-constants
// file or content white balance, no margins, even equal sizes and an
// identity tone curve), else null.
std::unique_ptr<LinearDngTileSource> ProbeTiledLinearDng(LibRaw& processor, const std::string& path,
                                                         int cameraColorSpace, const RawDecodeContext* context);

}  // namespace vell
