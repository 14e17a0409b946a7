// Small lossless JPEG (SOF3) encoder that makes test fixtures for the tile
// decoder and for tiled linear DNGs. Its options can also write forms the
// decoder must refuse (other precisions, point transforms, sampling factors,
// component counts, scan layouts).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace cv {
class Mat;
}

namespace vell::testing {

struct LosslessJpegOptions {
  int predictor = 1;        // Ss, 1 to 7 are valid
  int pointTransform = 0;   // Al, applied to the samples and written
  int precision = 16;       // frame precision written (samples are always coded with 16 bits)
  int samplingFactor = 0x11;
  int restartInterval = 0;  // in pixels; written with DRI when non-zero
  int scanComponents = -1;  // components listed in the scan; -1: all
  bool reverseScanOrder = false;
  int frameMarker = 0xc3;
  bool writeEndMarker = true;
  // Huffman tables. By default each scan component gets its own canonical
  // optimal table built from the stream's own difference categories (code
  // lengths 1 to 16, as a converter writes them). `flatTable` writes the one
  // table of seventeen 5-bit codes instead (category n is code n).
  bool flatTable = false;
};

// Code lengths (1 to 16) of an optimal, length-limited Huffman code for the
// seventeen difference categories with the given frequencies; 0 for an
// unused category. Built as JPEG's Annex K.2 builds them, with the all-ones
// code kept free.
std::array<int, 17> OptimalCategoryCodeLengths(const std::array<std::uint64_t, 17>& frequencies);

// Encodes a CV_16UC1 or CV_16UC3 image.
std::vector<std::uint8_t> EncodeLosslessJpeg(const cv::Mat& image, const LosslessJpegOptions& options = {});

}  // namespace vell::testing
