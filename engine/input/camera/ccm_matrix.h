// Colour-correction matrices: the 3x3 .npy file, applying a matrix to a
// linear RGB image, and the floor that lifts an image whose darkest values
// fell below a small level after the matrix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core/types.hpp>

namespace vell {

struct DecodedImage;
struct FrameSourceContext;

// Nine values, row-major: row i holds the contributions of input channel i.
using CcmMatrix = std::array<float, 9>;

// Counters of the observing ApplyCcm: inputs below 0 per channel, then
// outputs below 0 per channel (left at 0 when the output is clamped).
struct CcmObservation {
  std::uint64_t inputNegativeRed = 0;
  std::uint64_t inputNegativeGreen = 0;
  std::uint64_t inputNegativeBlue = 0;
  std::uint64_t outputNegativeRed = 0;
  std::uint64_t outputNegativeGreen = 0;
  std::uint64_t outputNegativeBlue = 0;
};

// Largest header a CCM file may carry, as for any NumPy array we read.
inline constexpr std::size_t kCcmMaxHeaderBytes = 65536;

// Reads a 3x3 little-endian float32 or float64 array (narrowed to float).
// Throws std::runtime_error naming the path.
CcmMatrix ReadCcmNpy(const std::string& path);
// The same over bytes in memory; messages name `name`.
CcmMatrix ReadCcmNpyFromMemory(const void* bytes, std::size_t length, const std::string& name);

// Writes a version 1.0 float32 file of 116 bytes, creating missing parent
// folders. Written in place; publishing atomically is the caller's task.
void WriteCcmNpy(const std::string& path, const CcmMatrix& values);

// out = (R, G, B) x M for every pixel, in place; with clamp each output is
// limited to [0, 1]. Sets the domain to linear working RGB and returns the
// largest output value. Throws for anything but a non-empty CV_32FC3 image.
float ApplyCcm(DecodedImage& image, const CcmMatrix& matrix, bool clamp);
float ApplyCcm(DecodedImage& image, const CcmMatrix& matrix, CcmObservation* observation,
               bool clamp);

// When the 0.05 % quantile of the finite values inside `region` (clipped;
// the whole image when nothing is left) lies below `floor`, adds the
// difference to every value of the whole image and returns it; else 0.
float ApplyGlobalMinFloor(DecodedImage& image, const cv::Rect& region, float floor);

// "|scan_shutter_v1=<hex bits of the factor>" when the scan shutter is
// normalised, else empty.
std::string BuildScanShutterTag(const FrameSourceContext& context);

}  // namespace vell
