#include "engine/color/icc/input_color_recipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace vell {
namespace {

const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

InputColorRecipe RawBound(std::uint32_t whiteBalance = kInputWhiteBalanceMetadata) {
  InputColorRecipe recipe;
  recipe.raw.emplace();
  recipe.raw->sha256 = kHexA;
  recipe.raw->cameraMake = "Maker";
  recipe.raw->cameraModel = "Model";
  recipe.raw->whiteBalance = whiteBalance;
  return recipe;
}

TEST(InputColorRecipe, ValidationRulesInOrder) {
  using Edit = std::function<void(InputColorRecipe&)>;
  struct Case {
    const char* name;
    Edit edit;
    const char* reason;  // "" when valid
  };
  const Case cases[] = {
      {"metadata mode, unit gains", [](InputColorRecipe&) {}, ""},
      {"version 2", [](InputColorRecipe& r) { r.version = 2; }, "input_color_recipe_version"},
      {"referral 2", [](InputColorRecipe& r) { r.rgbReferral = 2; }, "input_color_referral"},
      {"native basis with raw", [](InputColorRecipe& r) { r.rawInversionBasis = true; },
       "input_color_native_rgb_conflicts_with_raw_icc"},
      {"native basis alone",
       [](InputColorRecipe& r) {
         r.raw.reset();
         r.rawInversionBasis = true;
       },
       ""},
      {"raw domain 2", [](InputColorRecipe& r) { r.raw->domainVersion = 2; }, "input_icc_raw_domain_version"},
      {"upper-case raw hex", [](InputColorRecipe& r) { r.raw->sha256[3] = 'A'; }, "input_icc_raw_identity"},
      {"empty make", [](InputColorRecipe& r) { r.raw->cameraMake.clear(); }, ""},
      {"empty model", [](InputColorRecipe& r) { r.raw->cameraModel.clear(); }, "input_icc_camera_condition"},
      {"tab in model", [](InputColorRecipe& r) { r.raw->cameraModel = "a\tb"; }, "input_icc_camera_condition"},
      {"lone continuation byte", [](InputColorRecipe& r) { r.raw->cameraModel = "a\x80"; },
       "input_icc_camera_condition"},
      {"encoded surrogate", [](InputColorRecipe& r) { r.raw->cameraModel = "\xED\xA0\x80"; },
       "input_icc_camera_condition"},
      {"overlong slash", [](InputColorRecipe& r) { r.raw->cameraModel = "\xC0\xAF"; }, "input_icc_camera_condition"},
      {"513-byte make", [](InputColorRecipe& r) { r.raw->cameraMake.assign(513, 'm'); },
       "input_icc_camera_condition"},
      {"512-byte make, accented model",
       [](InputColorRecipe& r) {
         r.raw->cameraMake.assign(512, 'm');
         r.raw->cameraModel = "Z\xC3\xA9nith \xF0\x9F\x93\xB7";
       },
       ""},
      {"white balance 3", [](InputColorRecipe& r) { r.raw->whiteBalance = 3; }, "input_icc_white_balance"},
      {"unused gain in metadata mode", [](InputColorRecipe& r) { r.raw->fixedWb = {1.2f, 1.0f, 1.0f}; },
       "input_icc_unused_white_balance_gain"},
      {"fixed gains in fixed mode",
       [](InputColorRecipe& r) {
         r.raw->whiteBalance = kInputWhiteBalanceFixed;
         r.raw->fixedWb = {1.2f, 1.0f, 0.9f};
       },
       ""},
      {"gain 0.05 in fixed mode",
       [](InputColorRecipe& r) {
         r.raw->whiteBalance = kInputWhiteBalanceFixed;
         r.raw->fixedWb = {1.0f, 0.05f, 1.0f};
       },
       "input_icc_white_balance_gain"},
      {"gain 17 in unity mode", [](InputColorRecipe& r) { r.raw->whiteBalance = 0, r.raw->fixedWb[2] = 17.0f; },
       "input_icc_white_balance_gain"},
      {"range before use, per gain",  // R is unused, G out of range: R is looked at first
       [](InputColorRecipe& r) { r.raw->fixedWb = {1.5f, 17.0f, 1.0f}; }, "input_icc_unused_white_balance_gain"},
      {"NaN gain", [](InputColorRecipe& r) { r.raw->fixedWb[0] = std::nanf(""); }, "input_icc_white_balance_gain"},
      {"rgb domain 0",
       [](InputColorRecipe& r) {
         r.rgb.emplace();
         r.rgb->sha256 = kHexB;
         r.rgb->domainVersion = 0;
       },
       "input_icc_rgb_domain_version"},
      {"rgb upper-case hex", [](InputColorRecipe& r) { r.rgb.emplace(); r.rgb->sha256 = std::string(64, 'F'); },
       "input_icc_rgb_identity"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InputColorRecipe recipe = RawBound();
    k.edit(recipe);
    std::string reason = "stale";
    EXPECT_EQ(ValidateInputColorRecipe(recipe, &reason), std::string(k.reason).empty());
    EXPECT_EQ(reason, k.reason);
  }
}

TEST(InputColorRecipe, EqualityAndAssetMatch) {
  const InputColorRecipe a = RawBound();
  InputColorRecipe b = a;
  EXPECT_TRUE(InputColorRecipeEquals(a, b));
  b.raw->fixedWb[1] = std::nextafter(1.0f, 2.0f);
  EXPECT_FALSE(InputColorRecipeEquals(a, b));
  b = a;
  b.raw->cameraMake = "maker";
  EXPECT_FALSE(InputColorRecipeEquals(a, b));
  b = a;
  b.rgb.emplace();
  EXPECT_FALSE(InputColorRecipeEquals(a, b));
  EXPECT_TRUE(InputColorRecipeEquals(InputColorRecipe{}, InputColorRecipe{}));

  const auto asset = [](const std::string& sha) {
    auto resolved = std::make_shared<ResolvedInputIcc>();
    resolved->sha256 = sha;
    return std::shared_ptr<const ResolvedInputIcc>(resolved);
  };
  ResolvedInputIccAssets none;
  EXPECT_TRUE(InputColorRecipeMatchesIccAssets(none, InputColorRecipe{}));
  ResolvedInputIccAssets rgbOnly;
  rgbOnly.rgb = asset(kHexB);
  EXPECT_FALSE(InputColorRecipeMatchesIccAssets(rgbOnly, InputColorRecipe{}));
  ResolvedInputIccAssets rawA;
  rawA.raw = asset(kHexA);
  EXPECT_TRUE(InputColorRecipeMatchesIccAssets(rawA, a));
  rawA.raw = asset(kHexB);
  EXPECT_FALSE(InputColorRecipeMatchesIccAssets(rawA, a));
  EXPECT_FALSE(InputColorRecipeMatchesIccAssets(none, a));
}

TEST(InputColorRecipe, PlainRecipeBindsNothing) {
  InputColorRecipe recipe;
  EXPECT_FALSE(InputColorRecipeBindsAnything(recipe));
  recipe.rgbReferral = kRgbReferralTransparencyScan;
  EXPECT_TRUE(InputColorRecipeBindsAnything(recipe));
  recipe = {};
  recipe.rawInversionBasis = true;
  EXPECT_TRUE(InputColorRecipeBindsAnything(recipe));
}

}  // namespace
}  // namespace vell
