// Identity texts of a RAW decode context. Two products are interchangeable
// exactly when these texts are equal byte for byte, so every part, its order
// and its spelling are fixed.
#include <cstring>

#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

std::string Hex8(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return FormatHex(bits, 8);
}

std::string RecipeText(const InputColorRecipe& recipe) {
  std::string text = "input_color_recipe:v1|transform=";
  text += FormatInteger(2);
  text += "|raw=";
  if (recipe.raw.has_value()) {
    text += recipe.raw->sha256;
    text += "|camera=";
    text += LengthPrefixed(recipe.raw->cameraMake);
    text += LengthPrefixed(recipe.raw->cameraModel);
    text += "|domain=normalized_camera_rgb_v1|wb=";
    text += FormatInteger(recipe.raw->whiteBalance);
    for (float gain : recipe.raw->fixedWb) {
      text += ':';
      text += Hex8(gain);
    }
  } else {
    text += "builtin";
  }
  if (recipe.rawInversionBasis) text += "|raw_inversion_basis=camera_native_rgb_v1";
  text += "|encoded_rgb=";
  if (recipe.rgb.has_value()) {
    text += recipe.rgb->sha256;
    text += "|domain=source_encoded_rgb_v1";
  } else {
    text += "embedded_or_srgb";
  }
  text += recipe.rgbReferral != kRgbReferralRenderedPhoto ? "|referral=transparency_scan_v1"
                                                          : "|referral=rendered_photo_v1";
  return text;
}

}  // namespace

void ComposeInputColorRecipeKey(RawDecodeContext& context) {
  context.primaryDomainKey = context.decodeContextKey;
  context.inputColorRecipeKey = context.decodeContextKey;
  if (context.cameraColorSpace == kRawColorSpaceCmosCameraRgb) {
    context.primaryDomainKey = BuildRawDecodeContextKey(kDefaultRawColorSpace);
  }
  switch (context.sourceIntent) {
    case kRawIntentPhotoMetadataWb: context.inputColorRecipeKey += "|source_intent=photo_metadata_wb_v1"; break;
    case kRawIntentPhotoTrichromeDeviceRgb:
      context.inputColorRecipeKey += "|source_intent=photo_trichrome_device_rgb_v1";
      break;
    case kRawIntentSpectralNative: context.inputColorRecipeKey += "|source_intent=spectral_camera_linear_v1"; break;
    default: break;
  }
  if (context.inputColorRecipe) {
    const InputColorRecipe& recipe = context.inputColorRecipe->recipe();
    context.inputColorRecipeKey += "|";
    if (ValidateInputColorRecipe(recipe)) context.inputColorRecipeKey += RecipeText(recipe);
  }
  const bool rawBinding = HasRawIccBinding(context);
  if (context.cameraColorSpace == kDefaultRawColorSpace && context.sourceIntent == kRawIntentDefault && !rawBinding) {
    context.inputColorRecipeKey += "|film_converted_bayer_dng_matrix_v2";
  }
  if (rawBinding || IsPhotoOrSpectralIntent(context.sourceIntent)) {
    context.primaryDomainKey += "|camera_unity_normalized_v2";
    context.inputColorRecipeKey += "|camera_unity_normalized_v2";
  }
  context.identityKey = context.primaryDomainKey;
  if (context.hasScanRollWhiteBalance) {
    std::string part = "|scan_roll_wb_v1=";
    for (float w : context.scanRollWhiteBalance) part += Hex8(w);
    context.primaryDomainKey += part;
    context.inputColorRecipeKey += part;
  }
}

std::string BuildEncodedRgbParentKey(const RawDecodeContext& context) {
  std::string key = context.cameraColorSpace == kRawColorSpaceCmosCameraRgb ? context.primaryDomainKey
                                                                           : context.decodeContextKey;
  if (HasRgbIccBinding(context)) key += "|encoded_rgb_parent_v1";
  return key;
}

std::string BuildPreparedPrimaryDomainsKey(const RawDecodeContext& context) {
  if (context.sourceIntent == kRawIntentPhotoTrichromeDeviceRgb) {
    return "prepared_trichrome_device_rgb_v1|" + context.inputColorRecipeKey;
  }
  const std::string parent = BuildEncodedRgbParentKey(context);
  const std::string domains = context.primaryDomainKey == parent
                                  ? context.primaryDomainKey
                                  : "prepared_primary_domains:v1|raw=" + context.primaryDomainKey +
                                        "|encoded_rgb=" + parent;
  if (context.sourceIntent == kRawIntentSpectralNative) return "prepared_spectral_native_v1|" + domains;
  if (context.sourceIntent == kRawIntentDefault &&
      (context.cameraColorSpace == kDefaultRawColorSpace || context.cameraColorSpace == kRawColorSpaceCmosCameraRgb) &&
      !HasRawIccBinding(context)) {
    return domains + "|film_converted_bayer_dng_matrix_v2";
  }
  return domains;
}

}  // namespace vell
