#include "engine/film/spectral/spectral_flat_field_key.h"

#include "engine/input/flatfield/flat_field_calibration.h"

namespace vell {
namespace {

constexpr const char* kKeyPrefix = "spectral_flat_field_v1|sha256=";
constexpr const char* kPrimaryTag = "|primary=";
constexpr std::size_t kIdentityLength = 64;

}  // namespace

std::string BuildSpectralFlatFieldKey(const FlatFieldCalibration& flatField) {
  return kKeyPrefix + flatField.payloadSha256 + kPrimaryTag + flatField.primaryInputSha256;
}

bool MatchesSpectralFlatFieldKey(const FlatFieldCalibration& flatField, const std::string& key) {
  if (flatField.payloadSha256.size() != kIdentityLength || flatField.primaryInputSha256.size() != kIdentityLength) {
    return false;
  }
  if (key != BuildSpectralFlatFieldKey(flatField)) return false;
  return ValidateFlatFieldCalibration(flatField);
}

}  // namespace vell
