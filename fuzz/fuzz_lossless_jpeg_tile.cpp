// The lossless-JPEG tile decoder of linear DNGs over any bytes, for tiles of
// a few sizes (the size comes from the DNG's tile tags, not the stream).
#include <cstdint>
#include <span>

#include <opencv2/core.hpp>

#include "engine/input/readers/lossless_jpeg_tile_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the tile size; the rest is the stream.
  static const int kEdges[] = {1, 2, 7, 16, 64, 256};
  const int edge = kEdges[data[0] % 6];
  cv::Mat tile(edge, edge, CV_16UC3);
  vell::DecodeLosslessJpegTile(std::span<const std::uint8_t>(data + 1, size - 1), tile);
  return 0;
}
