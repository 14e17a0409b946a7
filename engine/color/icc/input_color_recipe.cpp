#include "engine/color/icc/input_color_recipe.h"

#include <cmath>

#include "engine/color/color_reasons.h"

namespace vell {
namespace {

constexpr float kMinWhiteBalanceGain = 0.0625f;
constexpr float kMaxWhiteBalanceGain = 16.0f;
constexpr std::size_t kMaxCatalogLabelBytes = 512;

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

bool IsValidLabel(const std::string& text, bool rejectEmpty) {
  return IsValidCatalogLabel(text.data(), text.size(), rejectEmpty);
}

bool ValidateRawBinding(const RawIccBinding& raw, std::string* reason) {
  if (raw.domainVersion != kInputIccDomainVersion) return Fail(reason, color_reason::kInputIccRawDomainVersion);
  if (!IsSha256Hex(raw.sha256)) return Fail(reason, color_reason::kInputIccRawIdentity);
  if (!IsValidLabel(raw.cameraMake, false) || !IsValidLabel(raw.cameraModel, true)) {
    return Fail(reason, color_reason::kInputIccCameraCondition);
  }
  if (raw.whiteBalance > kInputWhiteBalanceFixed) return Fail(reason, color_reason::kInputIccWhiteBalance);
  for (float gain : raw.fixedWb) {
    if (!std::isfinite(gain) || gain < kMinWhiteBalanceGain || gain > kMaxWhiteBalanceGain) {
      return Fail(reason, color_reason::kInputIccWhiteBalanceGain);
    }
    if (raw.whiteBalance != kInputWhiteBalanceFixed && gain != 1.0f) {
      return Fail(reason, color_reason::kInputIccUnusedWhiteBalanceGain);
    }
  }
  return true;
}

}  // namespace

bool InputColorRecipeBindsAnything(const InputColorRecipe& recipe) {
  return recipe.rawInversionBasis || recipe.raw.has_value() || recipe.rgb.has_value() ||
         recipe.rgbReferral != kRgbReferralRenderedPhoto;
}

bool ValidateInputColorRecipe(const InputColorRecipe& recipe, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (recipe.version != kInputColorRecipeVersion) return Fail(reason, color_reason::kInputColorRecipeVersion);
  if (recipe.rgbReferral > kRgbReferralTransparencyScan) return Fail(reason, color_reason::kInputColorReferral);
  if (recipe.rawInversionBasis) {
    if (recipe.raw) return Fail(reason, color_reason::kInputColorNativeRgbConflictsWithRawIcc);
  } else if (recipe.raw && !ValidateRawBinding(*recipe.raw, reason)) {
    return false;
  }
  if (recipe.rgb) {
    if (recipe.rgb->domainVersion != kInputIccDomainVersion) {
      return Fail(reason, color_reason::kInputIccRgbDomainVersion);
    }
    if (!IsSha256Hex(recipe.rgb->sha256)) return Fail(reason, color_reason::kInputIccRgbIdentity);
  }
  return true;
}

bool InputColorRecipeEquals(const InputColorRecipe& a, const InputColorRecipe& b) {
  if (a.version != b.version || a.rgbReferral != b.rgbReferral || a.rawInversionBasis != b.rawInversionBasis ||
      a.raw.has_value() != b.raw.has_value() || a.rgb.has_value() != b.rgb.has_value()) {
    return false;
  }
  if (a.raw) {
    const RawIccBinding& x = *a.raw;
    const RawIccBinding& y = *b.raw;
    if (x.sha256 != y.sha256 || x.cameraMake != y.cameraMake || x.cameraModel != y.cameraModel ||
        x.domainVersion != y.domainVersion || x.whiteBalance != y.whiteBalance) {
      return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (!(x.fixedWb[i] == y.fixedWb[i])) return false;
    }
  }
  if (a.rgb && (a.rgb->sha256 != b.rgb->sha256 || a.rgb->domainVersion != b.rgb->domainVersion)) return false;
  return true;
}

bool InputColorRecipeMatchesIccAssets(const ResolvedInputIccAssets& assets, const InputColorRecipe& recipe) {
  const auto matches = [](const std::shared_ptr<const ResolvedInputIcc>& asset, const std::string* sha256) {
    if (sha256 == nullptr) return asset == nullptr;
    return asset != nullptr && asset->sha256 == *sha256;
  };
  return matches(assets.raw, recipe.raw ? &recipe.raw->sha256 : nullptr) &&
         matches(assets.rgb, recipe.rgb ? &recipe.rgb->sha256 : nullptr);
}

bool IsValidCatalogLabel(const char* bytes, std::size_t length, bool rejectEmpty) {
  if (length > kMaxCatalogLabelBytes) return false;
  if (length == 0) return !rejectEmpty;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char lead = p[i];
    if (lead < 0x20 || lead == 0x7F) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t count = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 2, code = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 3, code = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
      return false;
    }
    if (count > length - i) return false;
    for (std::size_t k = 1; k < count; ++k) {
      const unsigned char next = p[i + k];
      if (next < 0x80 || next > 0xBF) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += count;
  }
  return true;
}

}  // namespace vell
