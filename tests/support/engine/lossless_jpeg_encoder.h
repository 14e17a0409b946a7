// Small lossless JPEG (SOF3) encoder that makes test fixtures for the tile
// decoder and for tiled linear DNGs. Its options can also write forms the
// decoder must refuse (other precisions, point transforms, sampling factors,
// component counts, scan layouts).
#pragma once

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
};

// Encodes a CV_16UC1 or CV_16UC3 image.
std::vector<std::uint8_t> EncodeLosslessJpeg(const cv::Mat& image, const LosslessJpegOptions& options = {});

}  // namespace vell::testing
