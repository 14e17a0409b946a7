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

// The capture a correction was measured on: camera, sensor, geometry and
// settings of its reference exposures, and the files they came from.
struct FlatFieldRecipe {
  std::string cameraMake;
  std::string cameraModel;
  std::string sensorFamily;        // "mono" for a technical monochrome correction
  std::string rawPipelineFamily;   // "standard_bayer", "technical_mono_tiff", "technical_mono_dng", ...
  std::string primaryInputSha256;  // empty, or 64 lower-case hex digits; required for "mono"
  std::uint32_t visibleWidth = 0;
  std::uint32_t visibleHeight = 0;
  std::int32_t activeAreaOriginX = 0;
  std::int32_t activeAreaOriginY = 0;
  std::string lens;
  float focalLength = 0.0f;
  float aperture = 0.0f;
  float iso = 0.0f;
  float exposureTime = 0.0f;
  std::int64_t captureTimestamp = 0;
  std::vector<std::string> sourceSha256;  // one per reference file, at most 32
};

// One whole correction: its recipe, then a grid of gridWidth x gridHeight
// cells, row-major from the top left, with three gains per cell (equal for
// "mono") and a confidence per cell.
struct FlatFieldCalibration : FlatFieldRecipe {
  std::uint32_t gridWidth = 0;
  std::uint32_t gridHeight = 0;
  std::vector<float> gains;       // gridWidth * gridHeight * 3
  std::vector<float> confidence;  // gridWidth * gridHeight
  // SHA-256 of the encoded payload, 64 lower-case hex digits: the asset
  // identity of the correction. Empty when it did not come from a file; never
  // stored inside the payload.
  std::string payloadSha256;
};

// The metadata rules of a recipe, first failing rule wins: "camera identity
// is incomplete", "metadata string is invalid", "primary input identity is
// not lowercase SHA-256", "mono flat-field requires a primary input
// identity", "visible geometry is empty", "visible geometry exceeds bounds",
// "active-area origin is invalid", "capture metadata is invalid", "capture
// timestamp is invalid", "too many source hashes", "source hash is not
// lowercase SHA-256". The message output is left alone on success.
bool ValidateFlatFieldRecipe(const FlatFieldRecipe& recipe, std::string* message = nullptr);

// The recipe rules, then the grid (2 to 256 cells each way), payload sizes,
// scalar gains for "mono", gains within 0.25..4, confidences within 0..1 and
// the payload identity text.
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
