#include "tests/support/engine/input_icc_fixtures.h"

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_runtime.h"

namespace vell::testing {

std::vector<std::uint8_t> SaveIccProfile(void* profile) {
  const LcmsProfile owned(profile);
  return SaveLcmsProfile(owned.get());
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
