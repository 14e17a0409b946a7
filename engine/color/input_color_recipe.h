// The input colour recipe of a roll: which ICC profiles interpret its RAW
// camera RGB and its source-encoded RGB, and how its inputs are referred.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vell {

enum InputWhiteBalanceMode : std::int32_t {
  kInputWhiteBalanceUnity = 0,
  kInputWhiteBalanceMetadata = 1,
  kInputWhiteBalanceFixed = 2,
};

enum InputRgbReferral : std::int32_t {
  kRgbReferralRenderedPhoto = 0,
  kRgbReferralTransparencyScan = 1,
};

struct InputColorRecipe {
  struct RawBinding {
    bool present = false;
    std::string sha256;  // of the profile bytes, 64 lower-case hex digits
    std::string cameraMake;
    std::string cameraModel;
    std::int32_t whiteBalance = kInputWhiteBalanceUnity;
    std::array<float, 3> fixedGains{1.0f, 1.0f, 1.0f};
  };
  struct RgbBinding {
    bool present = false;
    std::string sha256;
  };

  RawBinding raw;
  RgbBinding rgb;
  std::int32_t rgbReferral = kRgbReferralRenderedPhoto;
  bool rawInversionBasisCameraNative = false;  // RAW inversion basis is camera native RGB
};

// True when the recipe asks for anything beyond the built-in interpretation.
bool InputColorRecipeBindsAnything(const InputColorRecipe& recipe);

// Structural checks of a recipe; false with "input_color_referral",
// "input_color_raw_wb_mode", "input_color_profile_identity" or
// "input_color_native_rgb_conflicts_with_raw_icc".
bool ValidateInputColorRecipe(const InputColorRecipe& recipe, std::string* reason = nullptr);

}  // namespace vell
