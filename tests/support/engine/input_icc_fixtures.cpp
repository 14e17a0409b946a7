#include "tests/support/engine/input_icc_fixtures.h"

#include <lcms2.h>

#include "engine/color/icc_profile_validation.h"
#include "engine/color/input_icc_runtime.h"

namespace vell::testing {

std::vector<std::uint8_t> SaveIccProfile(void* profile) {
  std::vector<std::uint8_t> bytes;
  cmsHPROFILE handle = static_cast<cmsHPROFILE>(profile);
  if (handle == nullptr) return bytes;
  cmsUInt32Number size = 0;
  if (cmsSaveProfileToMem(handle, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(handle, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(handle);
  return bytes;
}

std::vector<std::uint8_t> SaveIccProfile(LcmsProfile profile) { return SaveIccProfile(profile.release()); }

std::shared_ptr<const ValidatedIccProfile> ValidatedLinearRec2020Profile() {
  return ValidateEmbeddedIccProfile(SaveIccProfile(CreateLinearRec2020Profile()));
}

std::shared_ptr<const ValidatedIccProfile> ValidatedLinearSrgbProfile() {
  return ValidateEmbeddedIccProfile(SaveIccProfile(CreateLinearSrgbProfile()));
}

std::shared_ptr<InputIccRuntime> RgbRoleRuntime(const std::shared_ptr<const ValidatedIccProfile>& profile,
                                                ApplyBackend* backend) {
  if (!profile) return nullptr;
  InputColorRecipe recipe;
  recipe.rgb.emplace();
  recipe.rgb->sha256 = profile->sha256;
  return VerifyInputIccProfileIdentity(recipe, nullptr, profile, nullptr, backend);
}

}  // namespace vell::testing
