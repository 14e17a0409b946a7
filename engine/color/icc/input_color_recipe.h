// The input colour recipe of a roll: which ICC profiles interpret its RAW
// camera RGB and its source-encoded RGB, how RAW white balance is
// normalised, how RGB inputs are referred, and whether the inversion works
// on camera native RGB. A plain value; reason codes are lower-case
// snake-case texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vell {

struct ValidatedIccProfile;

enum RawWhiteBalanceMode : std::uint32_t {
  kInputWhiteBalanceUnity = 0,     // "unity"
  kInputWhiteBalanceMetadata = 1,  // "metadata"
  kInputWhiteBalanceFixed = 2,     // "fixed"
};

enum RgbReferral : std::uint32_t {
  kRgbReferralRenderedPhoto = 0,      // "rendered_photo"
  kRgbReferralTransparencyScan = 1,   // "transparency_scan"
};

inline constexpr std::uint32_t kInputColorRecipeVersion = 1;
inline constexpr std::uint32_t kInputIccDomainVersion = 1;  // "normalized_camera_rgb_v1" / "source_encoded_rgb_v1"

// The camera (RAW) input ICC binding.
struct RawIccBinding {
  std::string sha256;  // of the profile asset, 64 lower-case hex digits
  std::string cameraMake;
  std::string cameraModel;
  std::uint32_t domainVersion = kInputIccDomainVersion;
  std::uint32_t whiteBalance = kInputWhiteBalanceUnity;
  std::array<float, 3> fixedWb{1.0f, 1.0f, 1.0f};  // R, G, B; used in "fixed" mode only
};

// The RGB input ICC binding of regular image files.
struct RgbIccBinding {
  std::string sha256;
  std::uint32_t domainVersion = kInputIccDomainVersion;
};

struct InputColorRecipe {
  std::uint32_t version = kInputColorRecipeVersion;
  std::optional<RawIccBinding> raw;
  std::optional<RgbIccBinding> rgb;
  std::uint32_t rgbReferral = kRgbReferralRenderedPhoto;
  bool rawInversionBasis = false;  // true: the inversion works on camera native RGB
};

// One verified input ICC profile of a store: its SHA-256 text and the parsed
// profile. Immutable once built.
struct ResolvedInputIcc {
  std::string sha256;
  std::shared_ptr<const ValidatedIccProfile> profile;
};

// The profiles a recipe binds. When both bindings name one SHA-256, `rgb`
// shares the `raw` record. A recipe without ICC bindings resolves to an empty
// handle, never to a record with two empty slots.
struct ResolvedInputIccAssets {
  std::shared_ptr<const ResolvedInputIcc> raw;
  std::shared_ptr<const ResolvedInputIcc> rgb;
};
using ResolvedInputIccAssetsPtr = std::shared_ptr<const ResolvedInputIccAssets>;

// True when the recipe asks for anything beyond the default interpretation
// (a binding, the transparency-scan referral or the native-RGB basis); a
// recipe for which this is false is plain and is not stored.
bool InputColorRecipeBindsAnything(const InputColorRecipe& recipe);

// Checks in a fixed order and stops at the first failure with its reason:
// "input_color_recipe_version", "input_color_referral",
// "input_color_native_rgb_conflicts_with_raw_icc",
// "input_icc_raw_domain_version", "input_icc_raw_identity",
// "input_icc_camera_condition", "input_icc_white_balance",
// "input_icc_white_balance_gain", "input_icc_unused_white_balance_gain",
// "input_icc_rgb_domain_version", "input_icc_rgb_identity". The reason output
// is cleared first.
bool ValidateInputColorRecipe(const InputColorRecipe& recipe, std::string* reason = nullptr);

// Field-wise equality (gains compared as floats).
bool InputColorRecipeEquals(const InputColorRecipe& a, const InputColorRecipe& b);

// Whether `assets` carries exactly the recipe's bindings: a raw asset with
// the raw binding's SHA-256 when the recipe binds RAW and none otherwise,
// likewise for RGB.
bool InputColorRecipeMatchesIccAssets(const ResolvedInputIccAssets& assets, const InputColorRecipe& recipe);

// A label of at most 512 bytes of well-formed UTF-8 without control
// characters (below 0x20 and 0x7F); an empty label only when `rejectEmpty`
// is false.
bool IsValidCatalogLabel(const char* bytes, std::size_t length, bool rejectEmpty);

}  // namespace vell
