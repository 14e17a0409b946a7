// ICC profile validation over any bytes.
#include <cstdint>
#include <vector>

#include "engine/color/icc/icc_profile_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t status = 0;
  vell::ValidateEmbeddedIccProfile(std::vector<std::uint8_t>(data, data + size), &status);
  vell::IccValidationReason(status);
  return 0;
}
