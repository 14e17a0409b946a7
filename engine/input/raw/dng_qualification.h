// Rules that decide which processing road a described RAW may take: the DNG
// qualification (LibRaw mosaic, the program's linear colour DNG decoder,
// technical monochrome, or refused) and the capture-set qualification of
// exposure brackets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input/raw/raw_decode_records.h"

class LibRaw;

namespace vell {

enum DngQualificationCode : std::int32_t {
  kDngNotApplicable = 0,
  kDngMosaic = 1,
  kDngQualifiedLinearRgb = 2,
  kDngQualifiedTechnicalMono = 3,
  kDngRefused = 4,
};

inline constexpr std::int32_t kDngQualifyColor = 0;
inline constexpr std::int32_t kDngQualifyTechnicalMono = 1;

struct DngQualification {
  std::int32_t code = kDngNotApplicable;
  std::string reason;  // set for code 4 only
};

DngQualification QualifyDngForTechnicalDecoder(const std::string& path, const RawOpenResult& result,
                                               std::int32_t mode);


// The raw memory limit in MiB that a large 16-bit lossless linear DNG needs,
// or 0 when the default limit stays (the estimate is outside 2^31+1..2^32).
std::uint32_t LargeLosslessDngMemoryLimitMb(std::uint32_t rawWidth, std::uint32_t width, std::uint32_t rawHeight,
                                            std::uint32_t height, std::uint32_t unpackerBytes);

// Empty when one capture carries what the spectral conversion needs.
std::string_view CheckCaptureMetadata(const RawOpenResult& result);

struct CaptureSetQualification {
  std::string_view reason;
  std::optional<std::size_t> frameIndex;
  double referenceShutter = 0.0;
  std::vector<float> gains;
};

CaptureSetQualification QualifyCaptureSet(const RawOpenResult* results, std::size_t count);
std::optional<std::array<float, 4>> SelectCaptureSetWhiteBalance(const RawOpenResult* results, std::size_t count);

}  // namespace vell
