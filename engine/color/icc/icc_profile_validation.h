// Structural and Little CMS validation of embedded ICC profiles, and the two
// synthetic linear working-space profiles (linear Rec. 2020, linear sRGB).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/color/icc/lcms_handles.h"

namespace vell {

// Validation status codes (see IccValidationReason).
enum IccValidationStatus : std::uint32_t {
  kIccValid = 0,
  kIccBadSize = 1,
  kIccBadHeader = 2,
  kIccBadVersion = 3,
  kIccBadClass = 4,
  kIccNotRgb = 5,
  kIccBadPcs = 6,
  kIccBadTags = 7,
  kIccNoTransform = 8,
  kIccBadSamples = 9,
};

// A profile that passed validation. Immutable once built.
struct ValidatedIccProfile {
  std::vector<std::uint8_t> bytes;
  std::int32_t majorVersion = 0;
  std::uint32_t deviceClass = 0;  // big-endian signature, e.g. 'mntr'
  std::int32_t isLut = 0;
  std::string description;
  std::string sha256;  // 64 lower-case hex digits of bytes
};

// "input_icc_ok", "input_icc_size", ... ; "input_icc_unknown" for other values.
const char* IccValidationReason(std::uint32_t status);

// Takes the bytes over. Empty result when invalid, with `status` set to the
// first failing test (0 on success).
std::shared_ptr<const ValidatedIccProfile> ValidateEmbeddedIccProfile(std::vector<std::uint8_t> bytes,
                                                                      std::uint32_t* status = nullptr);

// Null on failure.
LcmsProfile CreateLinearRec2020Profile();
LcmsProfile CreateLinearSrgbProfile();

}  // namespace vell
