// Technical monochrome TIFF artifacts: single-channel linear captures whose
// samples are the sensor's codes. Layout check, interpretation identity,
// flat-field matching and a reducing decode with a clipping census.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "foundation/threads/cancel_token.h"

struct tiff;

namespace vell {

struct FlatFieldCalibration;

struct TechnicalMonoTiffLayout {
  ::tiff* tiff = nullptr;  // not owned
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bitsPerSample = 0;
  std::vector<std::uint8_t> scanline;
};

struct ReducedMonoTiff {
  cv::Mat image;  // CV_32FC1
  std::uint64_t word = 0;
  std::uint32_t sourceWidth = 0;
  std::uint32_t sourceHeight = 0;
  std::uint16_t sourceBitsPerSample = 0;
};

// 0 when the TIFF in `layout` qualifies (width, height and bits filled),
// 1 otherwise with "artifact_stream_source_unsupported" or
// "artifact_source_dng_requires_technical_decoder".
int ReadTechnicalMonoTiffLayout(TechnicalMonoTiffLayout* layout, std::string* reason = nullptr);

bool FlatFieldMatchesTechnicalMonoTiff(const TechnicalMonoTiffLayout& layout, const FlatFieldCalibration& flatField);

// SHA-256 hex of the interpretation text for 8 or 16 bits; empty otherwise.
std::string BuildTechnicalMonoTiffIdentity(int bitsPerSample);
std::string BuildTechnicalMonoDngIdentityText(int bitsPerSample);

// Reduces to a long edge of `targetLongEdge` (< 1: full size); with
// clipWindowFraction > 0 clipped samples are left out and counted.
ReducedMonoTiff DecodeTechnicalMonoTiff(TechnicalMonoTiffLayout* layout, int targetLongEdge,
                                        const FlatFieldCalibration* flatField, const CancelToken& cancel,
                                        double clipWindowFraction);

// width x 16 + 2 x (largest raw strip + decoded strip size); false when
// libtiff cannot tell a strip's size or the sizes are out of range.
bool EstimateTechnicalMonoTiffLayoutBytes(const TechnicalMonoTiffLayout& layout, std::uint64_t* bytes);

}  // namespace vell
