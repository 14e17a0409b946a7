// The RAW decode context: how a camera input is decoded and interpreted, and
// the versioned keys that name that decode. Contexts are values; they are
// shared between threads as std::shared_ptr<const-in-practice> and never
// changed once handed out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vell {

class InputIccRuntime;

// Source intents.
enum RawSourceIntent : std::int32_t {
  kRawIntentDefault = 0,
  kRawIntentPhotoMetadataWb = 1,
  kRawIntentPhotoTrichromeDeviceRgb = 2,
  kRawIntentSpectralNative = 3,
};

// RAW photo: either of the photo intents.
constexpr bool IsPhotoIntent(std::int32_t intent) {
  return intent == kRawIntentPhotoMetadataWb || intent == kRawIntentPhotoTrichromeDeviceRgb;
}
constexpr bool IsSpectralIntent(std::int32_t intent) { return intent == kRawIntentSpectralNative; }
// Any intent but the default: the decode keeps camera-unity levels.
constexpr bool IsPhotoOrSpectralIntent(std::int32_t intent) { return IsPhotoIntent(intent) || IsSpectralIntent(intent); }

// Working-space transforms built on first use and shared by every copy of a
// context: slot 0 linear Rec. 2020, slot 1 linear sRGB.
struct RawDecodeTransformCache {
  struct Slot {
    std::once_flag once;
    std::shared_ptr<InputIccRuntime> runtime;
  };
  Slot entries[2];
};

struct RawDecodeContext {
  RawDecodeContext(std::int32_t cameraColorSpace, std::string decodeContextKey);

  // Red, green, blue, second green; written as bit patterns into the keys.
  std::array<float, 4> scanRollWhiteBalance{0.0f, 0.0f, 0.0f, 0.0f};
  bool hasScanRollWhiteBalance = false;
  std::int32_t cameraColorSpace = 8;
  std::int32_t sourceIntent = kRawIntentDefault;
  std::string inputColorRecipeKey;
  std::string primaryDomainKey;
  std::string identityKey;
  std::string decodeContextKey;
  std::shared_ptr<InputIccRuntime> inputColorRecipe;
  std::shared_ptr<RawDecodeTransformCache> transformCache;
  std::shared_ptr<RawDecodeContext> parent;

  // SHA-256 of identityKey, 64 lower-case hex digits.
  std::string IdentityDigest() const;
};

// "raw_decode_context:v1|primary_camera_node_v1|" + the default RAW input
// interpretation key of the code.
std::string BuildRawDecodeContextKey(std::int32_t cameraColorSpace);
// The RAW input variant key of the code followed by
// "|input_interpretation=scanner_rgb_tiff_icc_v2".
std::string DefaultRawInputInterpretationKey(std::int32_t cameraColorSpace);

// A primary context of the given code, or of KESTRINE_RAW_INPUT's code.
RawDecodeContext BuildPrimaryRawDecodeContext(std::optional<std::int32_t> cameraColorSpace = std::nullopt);

// Checks the intent against the code and the key against the current
// environment; clears the reason on success.
bool ValidateRawDecodeContext(const RawDecodeContext& context, std::string* reason = nullptr);

// A validated copy of parent with the given intent and recomposed keys.
std::shared_ptr<RawDecodeContext> DeriveRawDecodeContext(const RawDecodeContext& parent, std::int32_t sourceIntent,
                                                         std::string* reason = nullptr);

// A copy of child hung under root's parent, or under a copy of root.
std::shared_ptr<RawDecodeContext> MakeChildRawDecodeContext(const RawDecodeContext& root,
                                                            const RawDecodeContext& child);

struct RawDecodeAssetIdentity {
  std::string digest;
  bool cameraUnityNormalized = false;
};
RawDecodeAssetIdentity RawDecodeContextAssetIdentity(const RawDecodeContext* context);

// True when the context's bound recipe has a RAW ICC binding.
bool HasRawIccBinding(const RawDecodeContext& context);
// True when the context's bound recipe has an RGB ICC binding.
bool HasRgbIccBinding(const RawDecodeContext& context);

// Identity keys (recomputed from decodeContextKey and the other fields).
void ComposeInputColorRecipeKey(RawDecodeContext& context);
std::string BuildEncodedRgbParentKey(const RawDecodeContext& context);
std::string BuildPreparedPrimaryDomainsKey(const RawDecodeContext& context);

}  // namespace vell
