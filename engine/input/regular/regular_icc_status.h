// How the colour profile of a regular image (TIFF, PNG, JPEG) was interpreted.
#pragma once

#include <cstdint>

namespace vell {

enum RegularIccStatus : std::int32_t {
  kRegularIccNotApplicable = 0,
  kRegularIccAssumedSrgb = 1,
  kRegularIccEmbeddedRgb = 2,
  kRegularIccInvalid = 3,
  kRegularIccNonRgb = 4,
  kRegularIccMetadataFailed = 5,
  kRegularIccTransformFailed = 6,
  kRegularIccCustomRgb = 7,
  kRegularIccFlextightX5LinearAdobeRgb = 8,
};

// 0, 1, 2, 7 and 8 let the image be decoded; the others refuse it.
constexpr bool IsUsableRegularIccStatus(std::int32_t status) {
  return status == 0 || status == 1 || status == 2 || status == 7 || status == 8;
}

// The reason text of a status ("regular_icc_..."); unknown values read as
// "regular_icc_metadata_failed".
const char* RegularIccStatusName(std::int32_t status);

}  // namespace vell
