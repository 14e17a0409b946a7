#include "engine/input/raw/raw_decode_context.h"

#include <utility>

#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/reasons/input_reasons.h"
#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

bool Fail(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

}  // namespace

RawDecodeContext::RawDecodeContext(std::int32_t code, std::string key)
    : cameraColorSpace(code),
      decodeContextKey(std::move(key)),
      transformCache(std::make_shared<RawDecodeTransformCache>()) {
  ComposeInputColorRecipeKey(*this);
}

std::string RawDecodeContext::IdentityDigest() const { return Sha256Hex(identityKey); }

std::string DefaultRawInputInterpretationKey(std::int32_t code) {
  return BuildRawInputVariantKey(code) + "|input_interpretation=scanner_rgb_tiff_icc_v2";
}

std::string BuildRawDecodeContextKey(std::int32_t code) {
  return "raw_decode_context:v1|primary_camera_node_v1|" + DefaultRawInputInterpretationKey(code);
}

RawDecodeContext BuildPrimaryRawDecodeContext(std::optional<std::int32_t> code) {
  const std::int32_t c = code ? *code : RawInputColorSpaceFromEnv();
  return RawDecodeContext(c, BuildRawDecodeContextKey(c));
}

bool HasRawIccBinding(const RawDecodeContext& context) {
  return context.inputColorRecipe && context.inputColorRecipe->recipe().raw.has_value();
}

bool HasRgbIccBinding(const RawDecodeContext& context) {
  return context.inputColorRecipe && context.inputColorRecipe->recipe().rgb.has_value();
}

bool ValidateRawDecodeContext(const RawDecodeContext& context, std::string* reason) {
  const std::int32_t intent = context.sourceIntent;
  const std::int32_t code = context.cameraColorSpace;
  if ((intent == kRawIntentPhotoMetadataWb || intent == kRawIntentPhotoTrichromeDeviceRgb) &&
      code != kDefaultRawColorSpace) {
    return Fail(reason, input_reason::kRawPhotoRequiresDefaultRawPhysics);
  }
  if (intent == kRawIntentSpectralNative && (code != kDefaultRawColorSpace || context.inputColorRecipe)) {
    return Fail(reason, input_reason::kSpectralNativeRequiresUnprofiledDefaultPhysics);
  }
  if (intent < kRawIntentDefault || intent > kRawIntentSpectralNative) {
    return Fail(reason, input_reason::kRawSourceIntentUnknown);
  }
  const std::string expected = BuildRawDecodeContextKey(intent == kRawIntentDefault ? code : kDefaultRawColorSpace);
  if (context.decodeContextKey != expected) return Fail(reason, input_reason::kRawDecodeContextChanged);
  if (reason != nullptr) reason->clear();
  return true;
}

std::shared_ptr<RawDecodeContext> DeriveRawDecodeContext(const RawDecodeContext& parent, std::int32_t sourceIntent,
                                                         std::string* reason) {
  if (!ValidateRawDecodeContext(parent, reason)) return nullptr;
  auto copy = std::make_shared<RawDecodeContext>(parent);
  copy->sourceIntent = sourceIntent;
  if (!ValidateRawDecodeContext(*copy, reason)) return nullptr;
  ComposeInputColorRecipeKey(*copy);
  return copy;
}

std::shared_ptr<RawDecodeContext> MakeChildRawDecodeContext(const RawDecodeContext& root,
                                                            const RawDecodeContext& child) {
  auto copy = std::make_shared<RawDecodeContext>(child);
  copy->parent = root.parent ? root.parent : std::make_shared<RawDecodeContext>(root);
  return copy;
}

RawDecodeAssetIdentity RawDecodeContextAssetIdentity(const RawDecodeContext* context) {
  RawDecodeAssetIdentity identity;
  if (context == nullptr) return identity;
  identity.digest = context->IdentityDigest();
  identity.cameraUnityNormalized = HasRawIccBinding(*context) ||
                                   (context->sourceIntent >= kRawIntentPhotoMetadataWb &&
                                    context->sourceIntent <= kRawIntentSpectralNative);
  return identity;
}

}  // namespace vell
