#include "engine/color/display/display_recipe_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/display/frame_display_config.h"
#include "engine/color/lut/user_lut_transform.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/output/positive_output_target.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

constexpr std::string_view kAdxHighlight = "adapt_adx_highlight_compress:v3";
constexpr std::string_view kSafetyPolicy = "rgc_like_display_shoulder_0.76_monotone_white_v4";
constexpr std::string_view kStagedSafety = "after_curve_v1";
constexpr std::size_t kCineonShaderKeyMaxBytes = 127;

struct Flags {
  bool safe = false;
  bool staged = false;
  bool aces = false;
};

DisplayRecipeKey Key(std::int32_t kind, std::string shaderKey, std::string recipe) {
  DisplayRecipeKey key;
  key.kind = kind;
  key.shaderKey = std::move(shaderKey);
  key.recipe = std::move(recipe);
  return key;
}

void AppendStagedAndSafety(std::string& recipe, const Flags& flags) {
  if (flags.staged) AppendRecipeField(recipe, "staged_safety", kStagedSafety);
  AppendRecipeField(recipe, "adx_highlight", kAdxHighlight);
  if (flags.safe) AppendRecipeField(recipe, "safety_policy", kSafetyPolicy);
}

const char* AcesField(const Flags& flags) { return flags.aces ? "1" : "0"; }

DisplayRecipeKey CineonKey(const FrameDisplayConfig& config, const Flags& flags) {
  if (config.cineonConfig == nullptr) return {};
  const float gamma = std::isfinite(config.viewerGamma) ? std::clamp(config.viewerGamma, 1.0f, 3.4f) : 1.0f;
  std::string shader = config.cineonConfig->source + "|cineon_monitor|g=" + FormatFixed(gamma, 3);
  if (shader.size() > kCineonShaderKeyMaxBytes) shader.resize(kCineonShaderKeyMaxBytes);
  std::string recipe = "cineon";
  AppendRecipeField(recipe, "shader", shader);
  AppendRecipeField(recipe, "adx_highlight", kAdxHighlight);
  if (flags.safe) AppendRecipeField(recipe, "safety_policy", kSafetyPolicy);
  return Key(kDisplayRecipeCineonMonitor, std::move(shader), std::move(recipe));
}

DisplayRecipeKey ShadowHoldKey(const FrameDisplayConfig& config, const Flags& flags) {
  const float strength = config.shadowHold->strength;
  if (config.cscTransform == nullptr || config.viewTransform == nullptr || !IsValidBalancedShadowStrength(strength)) {
    return {};
  }
  std::string recipe = "balanced_shadow_hold_near_black_toe:v1";
  AppendRecipeField(recipe, "csc", config.cscTransform->key);
  AppendRecipeField(recipe, "view", config.viewTransform->key);
  AppendRecipeField(recipe, "hold_bits", FormatUnsigned(std::bit_cast<std::uint32_t>(strength)));
  AppendRecipeField(recipe, "aces", AcesField(flags));
  AppendStagedAndSafety(recipe, flags);
  return Key(kDisplayRecipeBalancedShadowHold, {}, std::move(recipe));
}

DisplayRecipeKey UserLutKey(const FrameDisplayConfig& config, const Flags& flags) {
  if (config.cscTransform == nullptr || (config.userLutView == nullptr && config.viewTransform == nullptr)) return {};
  std::string recipe = "user_lut_chain";
  AppendRecipeField(recipe, "csc", config.cscTransform->key);
  AppendRecipeField(recipe, "scene", config.userLutScene != nullptr ? config.userLutScene->key : std::string());
  AppendRecipeField(recipe, "view",
                    config.userLutView != nullptr ? config.userLutView->key : config.viewTransform->key);
  AppendRecipeField(recipe, "look", config.userLutLook != nullptr ? config.userLutLook->key : std::string());
  AppendRecipeField(recipe, "aces", AcesField(flags));
  AppendStagedAndSafety(recipe, flags);
  return Key(kDisplayRecipeUserLutChain, {}, std::move(recipe));
}

DisplayRecipeKey AcesKey(const FrameDisplayConfig& config, const Flags& flags) {
  if (config.cscTransform == nullptr || config.viewTransform == nullptr) return {};
  std::string shader = config.cscTransform->key + "|" + config.viewTransform->key;
  std::string recipe = "aces";
  AppendRecipeField(recipe, "shader", shader);
  AppendStagedAndSafety(recipe, flags);
  return Key(kDisplayRecipeAces, std::move(shader), std::move(recipe));
}

DisplayRecipeKey PlainKey(const FrameDisplayConfig& config, const Flags& flags) {
  if (config.displayTransform == nullptr) return {};
  std::string shader = config.displayTransform->key;
  std::string recipe = "display";
  AppendRecipeField(recipe, "shader", shader);
  if (config.hdrBase != 0) {
    if (config.hdrBaseViewTail != nullptr) {
      AppendRecipeField(recipe, "hdr_base_view_tail", config.hdrBaseViewTail->key);
    } else if (config.hdrBaseTail != nullptr) {
      AppendRecipeField(recipe, "hdr_base_tail", config.hdrBaseTail->key);
    }
  }
  AppendRecipeField(recipe, "adx_highlight", kAdxHighlight);
  if (flags.safe) AppendRecipeField(recipe, "safety_policy", kSafetyPolicy);
  return Key(kDisplayRecipePlain, std::move(shader), std::move(recipe));
}

}  // namespace

void AppendRecipeField(std::string& text, std::string_view name, std::string_view value) {
  text += '|';
  text += name;
  text += '=';
  text += LengthPrefixed(value);
}

DisplayRecipeKey BuildDisplayRecipeKey(const FrameDisplayConfig& config, bool acesAdjust) {
  Flags flags;
  flags.safe = config.gamutSafety != 0;
  flags.staged = config.gamutSafety == 1 && config.safetyGamut == 0 && config.safetyTransfer == 1;
  flags.aces = acesAdjust;
  if (config.positiveDisplay != 0) {
    std::string snapshot = BuildPositiveDisplaySnapshotKey(config.positiveDisplayPolicy);
    if (snapshot.empty()) return {};
    return Key(kDisplayRecipePositive, {}, std::move(snapshot));
  }
  if (config.cineonMonitor != 0) return CineonKey(config, flags);
  if (config.shadowHold != nullptr) return ShadowHoldKey(config, flags);
  if (config.userLutScene != nullptr || config.userLutView != nullptr || config.userLutLook != nullptr) {
    return UserLutKey(config, flags);
  }
  if (acesAdjust) return AcesKey(config, flags);
  return PlainKey(config, flags);
}

}  // namespace vell
