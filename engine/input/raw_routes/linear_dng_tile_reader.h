// Reader of a tiled linear DNG: one decoded tile at a time, scaled with the
// file's black and white levels and white balance and carried into working
// primaries by post-operations prepared once per file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/input/raw_routes/linear_dng_tiles.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/mosaic/sensor_channel_scaling.h"

class LibRaw;

namespace vell {

struct LinearDngTileReader {
  std::unique_ptr<LinearDngTileSource> tileDecoder;
  SensorChannelScaling scaling;
  std::vector<PostOperation> postOperations;
  cv::Mat tileScratch;  // decoded 16-bit three-sample tile
  cv::Mat halfScratch;  // full-resolution float tile before halving
};

// Prepares the scaling and post-operations of the opened file and takes
// ownership of `tileDecoder`. False (no reader) without a tile decoder.
bool CreateLinearDngTileReader(std::unique_ptr<LinearDngTileReader>& result, LibRaw& processor,
                               std::unique_ptr<LinearDngTileSource> tileDecoder);

// Decodes the rectangle (x, y, width, height) of the image and writes it,
// scaled and post-processed, into `fullOut` (CV_32FC3, rectangle size), or at
// half size area-resized into `halfOut` at halfOut's size. The tile
// decoder's reason on failure; the reader stays usable.
bool ReadLinearDngTile(LinearDngTileReader& reader, const cv::Rect& rect, cv::Mat& fullOut, cv::Mat& halfOut,
                       bool halfSize, std::string* reason);

// Applies one post-operation: out = matrix x (gains * in), or the gains
// alone.
void ApplyPostOperation(cv::Mat& image, const PostOperation& operation);

// `destination` becomes a copy of `source` made through `allocator` when one
// is given and `source` uses another; otherwise it shares `source`.
void CopyWithAllocator(cv::Mat& destination, const cv::Mat& source, cv::MatAllocator* allocator);

}  // namespace vell
