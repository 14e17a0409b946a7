#include "engine/color/input_color_recipe.h"

#include "engine/color/color_reasons.h"

#include <cmath>

namespace vell {
namespace {

bool IsSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool Fail(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

}  // namespace

bool InputColorRecipeBindsAnything(const InputColorRecipe& recipe) {
  return recipe.rawInversionBasisCameraNative || recipe.raw.present || recipe.rgb.present ||
         recipe.rgbReferral != kRgbReferralRenderedPhoto;
}

bool ValidateInputColorRecipe(const InputColorRecipe& recipe, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (recipe.rgbReferral != kRgbReferralRenderedPhoto && recipe.rgbReferral != kRgbReferralTransparencyScan) {
    return Fail(reason, color_reason::kInputColorReferral);
  }
  if (recipe.raw.present) {
    if (recipe.raw.whiteBalance < kInputWhiteBalanceUnity || recipe.raw.whiteBalance > kInputWhiteBalanceFixed) {
      return Fail(reason, color_reason::kInputColorRawWbMode);
    }
    if (!IsSha256Hex(recipe.raw.sha256)) return Fail(reason, color_reason::kInputColorProfileIdentity);
    if (recipe.rawInversionBasisCameraNative) {
      return Fail(reason, color_reason::kInputColorNativeRgbConflictsWithRawIcc);
    }
  }
  if (recipe.rgb.present && !IsSha256Hex(recipe.rgb.sha256)) {
    return Fail(reason, color_reason::kInputColorProfileIdentity);
  }
  return true;
}

}  // namespace vell
