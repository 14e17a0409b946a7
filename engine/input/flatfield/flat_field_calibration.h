// A loaded flat-field correction as the input readers use it: its identity
// and geometry, and a grid of per-channel gains with a confidence. The
// flat-field services build and store these; the readers only validate,
// match and sample them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace vell {

struct FlatFieldCalibration {
  std::string cameraMake;
  std::string cameraModel;
  std::string sensorFamily;        // "mono" for monochrome sensors
  std::string rawPipelineFamily;   // "technical_mono_tiff", "technical_mono_dng", ...
  std::string primaryInputIdentity;  // lower-case SHA-256 hex
  std::string identity;  // SHA-256 of the correction file's payload, lower-case hex; empty when not from a file
  std::uint32_t visibleWidth = 0;
  std::uint32_t visibleHeight = 0;
  std::uint32_t activeAreaOriginX = 0;
  std::uint32_t activeAreaOriginY = 0;
  std::string lens;
  float focalLength = 0.0f;
  float aperture = 0.0f;
  float iso = 0.0f;
  float exposureTime = 0.0f;
  std::int64_t captureTimestamp = 0;

  // Gain grid: gridWidth x gridHeight cells, row-major; three gains per
  // cell (one used for mono) and a confidence per cell.
  std::uint32_t gridWidth = 0;
  std::uint32_t gridHeight = 0;
  std::vector<float> gains;       // gridWidth * gridHeight * 3
  std::vector<float> confidence;  // gridWidth * gridHeight
};

// Checks the grid (2 to 256 cells each way), payload sizes, a scalar gain
// for mono, confidences in 0..1, the identity text and gains within
// 1/16..16. False with a message otherwise.
bool ValidateFlatFieldCalibration(const FlatFieldCalibration& calibration, std::string* message = nullptr);

// Bilinear gain at a visible position, blended towards 1 by the
// interpolated confidence. Grid node 0 lies on the first visible pixel and
// the last node on the last one. Positions outside 0..size - 1, non-finite
// ones and unusable grids give (1, 1, 1) and confidence 0.
std::array<float, 3> SampleFlatFieldGain(const FlatFieldCalibration& calibration, float* confidence, double x,
                                         double y);

// Multiplies every pixel (column j, row i) of `image` (CV_32FC3, CV_32FC1
// for a "mono" calibration) by the gain sampled at (originX + j * scaleX,
// originY + i * scaleY). Every check runs before the first pixel changes;
// on failure the image is untouched and `message` says why. Reentrant: one
// calibration may be applied by several threads at once.
bool ApplyFlatFieldCorrection(cv::Mat& image, const FlatFieldCalibration& calibration, std::string* message,
                              float originX, float originY, float scaleX, float scaleY);

}  // namespace vell
