// A decoded picture as the readers hand it on.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace vell {

// Domain codes of `DecodedImage::domain`.
inline constexpr std::int32_t kDomainSensor = 0;        // single channel, or no colour interpretation applied
inline constexpr std::int32_t kDomainWorking = 1;       // linear working RGB (linear Rec.2020, D65)
inline constexpr std::int32_t kDomainEncodedRgb = 4;    // RGB still encoded, left for a bound RGB input profile

struct DecodedImage {
  cv::Mat image;
  std::int32_t domain = kDomainSensor;
  // Source kind of the regional sources (see regional_image_source.h);
  // 6 marks a Flextight X5 linear scan.
  std::int32_t sourceKind = 0;
};

}  // namespace vell
