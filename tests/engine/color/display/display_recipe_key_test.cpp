#include "engine/color/display/display_recipe_key.h"

#include <gtest/gtest.h>

#include <locale>
#include <memory>
#include <string>

#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/display/frame_display_config.h"
#include "engine/color/lut/user_lut_transform.h"
#include "engine/color/ocio/ocio_transform.h"

namespace vell {
namespace {

std::shared_ptr<const OcioTransform> Keyed(std::string key, std::string source = "", std::string destination = "",
                                           std::string view = "") {
  auto t = std::make_shared<OcioTransform>();
  t->source = std::move(source);
  t->destination = std::move(destination);
  t->viewOrEncoding = std::move(view);
  t->key = std::move(key);
  return t;
}

std::shared_ptr<const UserLutTransform> Lut(std::string key) {
  auto t = std::make_shared<UserLutTransform>();
  t->key = std::move(key);
  return t;
}

std::shared_ptr<const BalancedShadowGainLut> Hold(float strength) {
  auto lut = std::make_shared<BalancedShadowGainLut>();
  lut->strength = strength;
  return lut;
}

const std::string kAdx = "|adx_highlight=31:adapt_adx_highlight_compress:v3";
const std::string kSafety = "|safety_policy=48:rgc_like_display_shoulder_0.76_monotone_white_v4";
const std::string kStaged = "|staged_safety=14:after_curve_v1";

TEST(DisplayRecipeKey, PlainDisplayAndAces) {
  const std::string k = "ADX10|sRGB - Display|Kestrine Standard SDR|ocio=abc";
  FrameDisplayConfig config;
  config.displayTransform = Keyed(k);
  DisplayRecipeKey key = BuildDisplayRecipeKey(config, false);
  EXPECT_EQ(key.kind, 1);
  EXPECT_EQ(key.shaderKey, k);
  EXPECT_EQ(key.recipe, "display|shader=" + std::to_string(k.size()) + ":" + k + kAdx + kSafety);

  config.cscTransform = Keyed("C");
  config.viewTransform = Keyed("V|v");
  key = BuildDisplayRecipeKey(config, true);
  EXPECT_EQ(key.kind, 2);
  EXPECT_EQ(key.shaderKey, "C|V|v");
  EXPECT_EQ(key.recipe, "aces|shader=5:C|V|v" + kStaged + kAdx + kSafety);

  // Another safety target is not staged; no safety at all drops both.
  config.safetyGamut = 1;
  EXPECT_EQ(BuildDisplayRecipeKey(config, true).recipe, "aces|shader=5:C|V|v" + kAdx + kSafety);
  config.gamutSafety = 0;
  EXPECT_EQ(BuildDisplayRecipeKey(config, true).recipe, "aces|shader=5:C|V|v" + kAdx);
  config.viewTransform.reset();
  EXPECT_EQ(BuildDisplayRecipeKey(config, true).kind, 0);
  EXPECT_EQ(BuildDisplayRecipeKey(config, false).kind, 1);  // the flag chooses the road
  EXPECT_EQ(BuildDisplayRecipeKey(FrameDisplayConfig{}, false).kind, 0);
  EXPECT_EQ(BuildDisplayRecipeKey(FrameDisplayConfig{}, false).recipe, "");
}

TEST(DisplayRecipeKey, HdrBaseTails) {
  FrameDisplayConfig config;
  config.displayTransform = Keyed("D");
  config.hdrBase = 1;
  config.gamutSafety = 0;
  config.hdrBaseTail = Keyed("T");
  EXPECT_EQ(BuildDisplayRecipeKey(config, false).recipe, "display|shader=1:D|hdr_base_tail=1:T" + kAdx);
  config.hdrBaseViewTail = Lut("userlut:x");
  EXPECT_EQ(BuildDisplayRecipeKey(config, false).recipe, "display|shader=1:D|hdr_base_view_tail=9:userlut:x" + kAdx);
}

// Formats numbers the way the C locale does whatever the process locale.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(DisplayRecipeKey, CineonMonitorGamma) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  auto handle = std::make_shared<OcioConfigHandle>();
  handle->source = "ADX10";
  FrameDisplayConfig config;
  config.cineonMonitor = 1;
  EXPECT_EQ(BuildDisplayRecipeKey(config, false).kind, 0);  // no configuration
  config.cineonConfig = handle;
  struct Case {
    float gamma;
    const char* shader;
  };
  for (const Case& c : {Case{2.2f, "ADX10|cineon_monitor|g=2.200"}, Case{5.0f, "ADX10|cineon_monitor|g=3.400"},
                        Case{0.5f, "ADX10|cineon_monitor|g=1.000"}}) {
    config.viewerGamma = c.gamma;
    const DisplayRecipeKey key = BuildDisplayRecipeKey(config, true);
    EXPECT_EQ(key.kind, 3);
    EXPECT_EQ(key.shaderKey, c.shader);
    EXPECT_EQ(key.recipe, std::string("cineon|shader=28:") + c.shader + kAdx + kSafety);
  }
  handle->source = std::string(200, 's');
  EXPECT_EQ(BuildDisplayRecipeKey(config, false).shaderKey.size(), 127u);
  std::locale::global(previous);
}

TEST(DisplayRecipeKey, BalancedShadowHold) {
  FrameDisplayConfig config;
  config.displayTransform = Keyed("D");
  config.cscTransform = Keyed("C");
  config.viewTransform = Keyed("V");
  config.shadowHold = Hold(0.25f);
  DisplayRecipeKey key = BuildDisplayRecipeKey(config, true);
  EXPECT_EQ(key.kind, 5);
  EXPECT_EQ(key.shaderKey, "");
  EXPECT_EQ(key.recipe, "balanced_shadow_hold_near_black_toe:v1|csc=1:C|view=1:V|hold_bits=10:1048576000|aces=1:1" +
                            kStaged + kAdx + kSafety);
  config.shadowHold = Hold(-0.0f);
  EXPECT_NE(BuildDisplayRecipeKey(config, false).recipe.find("|hold_bits=10:2147483648|aces=1:0"), std::string::npos);
  config.shadowHold = Hold(0.31f);
  EXPECT_EQ(BuildDisplayRecipeKey(config, true).kind, 0);
  config.shadowHold = Hold(0.1f);
  config.cscTransform.reset();
  EXPECT_EQ(BuildDisplayRecipeKey(config, true).kind, 0);
}

TEST(DisplayRecipeKey, UserLutChain) {
  FrameDisplayConfig config;
  config.cscTransform = Keyed("C");
  config.userLutScene = Lut("S");
  EXPECT_EQ(BuildDisplayRecipeKey(config, true).kind, 0);  // no view LUT and no view transform
  config.viewTransform = Keyed("V");
  DisplayRecipeKey key = BuildDisplayRecipeKey(config, false);
  EXPECT_EQ(key.kind, 4);
  EXPECT_EQ(key.recipe, "user_lut_chain|csc=1:C|scene=1:S|view=1:V|look=0:|aces=1:0" + kStaged + kAdx + kSafety);
  config.userLutScene.reset();
  config.userLutView = Lut("LV");
  config.userLutLook = Lut("L");
  EXPECT_EQ(BuildDisplayRecipeKey(config, true).recipe,
            "user_lut_chain|csc=1:C|scene=0:|view=2:LV|look=1:L|aces=1:1" + kStaged + kAdx + kSafety);
}

TEST(DisplayRecipeKey, PositiveDisplayIsTheSnapshotKey) {
  FrameDisplayConfig config;
  config.displayTransform = Keyed("D");
  config.positiveDisplay = 1;
  PositiveDisplayPolicy& policy = config.positiveDisplayPolicy;
  policy.bridge = Keyed("B", "Linear Rec.2020", "ACEScg");
  policy.sceneTarget.kind = kPositiveOutputSdr;
  policy.sceneTarget.sourceReferral = 1;
  policy.sceneTarget.sceneOutput = Keyed("S", "ACEScg", "Display P3 - Display", "ACES 2.0 - SDR 100 nits (P3 D65)");
  policy.renderedTarget.kind = kPositiveOutputSdr;
  policy.renderedTarget.intent = kPositiveIntentRenderedColorimetric;
  policy.renderedTarget.sourceReferral = 1;
  policy.renderedTarget.renderedSdrOutput = Keyed("R", "ACEScg", "Display P3 - Display", "sdr-video");
  DisplayRecipeKey key = BuildDisplayRecipeKey(config, true);
  EXPECT_EQ(key.kind, 6);
  EXPECT_EQ(key.shaderKey, "");
  EXPECT_EQ(key.recipe, BuildPositiveDisplaySnapshotKey(policy));
  EXPECT_EQ(key.recipe.rfind("positive_display_snapshot:v1|1:B|", 0), 0u);
  policy.renderedTarget.sourceReferral = 0;  // refused
  key = BuildDisplayRecipeKey(config, true);
  EXPECT_EQ(key.kind, 0);
  EXPECT_EQ(key.recipe, "");
}

TEST(DisplayRecipeKey, FieldFormat) {
  std::string text = "x";
  AppendRecipeField(text, "adx_highlight", "adapt_adx_highlight_compress:v3");
  EXPECT_EQ(text, "x|adx_highlight=31:adapt_adx_highlight_compress:v3");
  AppendRecipeField(text, "e", "");
  EXPECT_EQ(text, "x|adx_highlight=31:adapt_adx_highlight_compress:v3|e=0:");
}

}  // namespace
}  // namespace vell
