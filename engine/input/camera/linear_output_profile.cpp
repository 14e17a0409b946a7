#include "engine/input/camera/linear_output_profile.h"

#include <vector>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_decode_context.h"

namespace vell {
namespace {

std::shared_ptr<InputIccRuntime> MakeRuntime(int slot) {
  const LcmsProfile owned = slot == kLinearSrgbSlot ? CreateLinearSrgbProfile() : CreateLinearRec2020Profile();
  std::vector<std::uint8_t> bytes = SaveLcmsProfile(owned.get());
  if (bytes.empty()) return nullptr;
  std::shared_ptr<const ValidatedIccProfile> validated = ValidateEmbeddedIccProfile(std::move(bytes));
  if (!validated) return nullptr;
  InputColorRecipe recipe;
  recipe.rgb.emplace();
  recipe.rgb->sha256 = validated->sha256;
  return VerifyInputIccProfileIdentity(recipe, nullptr, validated);
}

}  // namespace

std::shared_ptr<InputIccRuntime> BuildLinearOutputProfile(RawDecodeTransformCache& cache, int slot) {
  if (slot != kLinearRec2020Slot && slot != kLinearSrgbSlot) return nullptr;
  RawDecodeTransformCache::Slot& s = cache.entries[slot];
  std::call_once(s.once, [&] { s.runtime = MakeRuntime(slot); });
  return s.runtime;
}

}  // namespace vell
