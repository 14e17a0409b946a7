#include "engine/input/raw/raw_decode_context.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_input_options.h"
#include "foundation/hashing/sha256.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"

namespace vell {
namespace {

using testing::ClearRawInputEnvironment;
using testing::ScopedEnvironment;

std::shared_ptr<InputIccRuntime> RuntimeFor(const InputColorRecipe& recipe) {
  auto profile = ValidateEmbeddedIccProfile(testing::SrgbIccProfile());
  return VerifyInputIccProfileIdentity(recipe, recipe.raw.has_value() ? profile : nullptr,
                                       recipe.rgb.has_value() ? profile : nullptr);
}

std::string SrgbSha() { return Sha256Hex(testing::SrgbIccProfile().data(), testing::SrgbIccProfile().size()); }

class RawDecodeContextTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearRawInputEnvironment(env_); }
  ScopedEnvironment env_;
};

TEST_F(RawDecodeContextTest, PrimaryContextDefaultsAndKeys) {
  const RawDecodeContext context = BuildPrimaryRawDecodeContext();
  const std::string k = context.decodeContextKey;
  EXPECT_EQ(context.cameraColorSpace, 8);
  EXPECT_EQ(context.sourceIntent, 0);
  EXPECT_EQ(k.rfind("raw_decode_context:v1|primary_camera_node_v1|cmos-rec2020|rt_scale=", 0), 0u);
  EXPECT_EQ(k.substr(k.size() - 45), "|input_interpretation=scanner_rgb_tiff_icc_v2");
  EXPECT_EQ(k, "raw_decode_context:v1|primary_camera_node_v1|" + BuildRawInputVariantKey(8) +
                   "|input_interpretation=scanner_rgb_tiff_icc_v2");
  EXPECT_EQ(context.inputColorRecipeKey, k + "|film_converted_bayer_dng_matrix_v2");
  EXPECT_EQ(context.primaryDomainKey, k);
  EXPECT_EQ(context.identityKey, k);
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(context), k + "|film_converted_bayer_dng_matrix_v2");
  EXPECT_EQ(context.IdentityDigest(), Sha256Hex(k));

  std::string reason = "stale";
  EXPECT_TRUE(ValidateRawDecodeContext(context, &reason));
  EXPECT_TRUE(reason.empty());

  env_.Set("KESTRINE_RAW_INPUT", "cmos-xyz");
  const RawDecodeContext xyz = BuildPrimaryRawDecodeContext();
  EXPECT_EQ(xyz.cameraColorSpace, 9);
  EXPECT_EQ(xyz.inputColorRecipeKey, xyz.decodeContextKey);
  EXPECT_EQ(xyz.primaryDomainKey, xyz.decodeContextKey);
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(xyz), xyz.decodeContextKey);
  EXPECT_EQ(BuildPrimaryRawDecodeContext(8).cameraColorSpace, 8);  // an explicit code wins
}

TEST_F(RawDecodeContextTest, DerivationRefusals) {
  struct Case {
    std::int32_t code;
    bool bound;
    std::int32_t intent;
    const char* reason;
  };
  const Case cases[] = {
      {9, false, 1, "raw_photo_requires_default_raw_physics"},
      {9, false, 2, "raw_photo_requires_default_raw_physics"},
      {9, false, 3, "spectral_native_requires_unprofiled_default_physics"},
      {8, true, 3, "spectral_native_requires_unprofiled_default_physics"},
      {8, false, 4, "raw_source_intent_unknown"},
      {8, false, -1, "raw_source_intent_unknown"},
  };
  InputColorRecipe recipe;
  recipe.rgbReferral = kRgbReferralTransparencyScan;
  for (const Case& c : cases) {
    RawDecodeContext base = BuildPrimaryRawDecodeContext(c.code);
    if (c.bound) base.inputColorRecipe = RuntimeFor(recipe);
    std::string reason;
    EXPECT_EQ(DeriveRawDecodeContext(base, c.intent, &reason), nullptr);
    EXPECT_EQ(reason, c.reason) << c.code << "/" << c.intent;
  }
}

TEST_F(RawDecodeContextTest, DerivedPhotoIntentKeys) {
  const RawDecodeContext base = BuildPrimaryRawDecodeContext(8);
  const std::string k = base.decodeContextKey;
  std::string reason;
  auto photo = DeriveRawDecodeContext(base, 1, &reason);
  ASSERT_NE(photo, nullptr) << reason;
  EXPECT_EQ(photo->decodeContextKey, k);
  EXPECT_EQ(photo->inputColorRecipeKey, k + "|source_intent=photo_metadata_wb_v1|camera_unity_normalized_v2");
  EXPECT_EQ(photo->primaryDomainKey, k + "|camera_unity_normalized_v2");
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(*photo),
            "prepared_primary_domains:v1|raw=" + k + "|camera_unity_normalized_v2|encoded_rgb=" + k);
  EXPECT_EQ(photo->transformCache, base.transformCache);  // shared, not cloned
  EXPECT_EQ(photo->parent, nullptr);
  EXPECT_TRUE(RawDecodeContextAssetIdentity(photo.get()).cameraUnityNormalized);
  EXPECT_FALSE(RawDecodeContextAssetIdentity(&base).cameraUnityNormalized);
  EXPECT_TRUE(RawDecodeContextAssetIdentity(nullptr).digest.empty());

  auto trichrome = DeriveRawDecodeContext(base, 2, &reason);
  ASSERT_NE(trichrome, nullptr);
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(*trichrome),
            "prepared_trichrome_device_rgb_v1|" + trichrome->inputColorRecipeKey);
  auto spectral = DeriveRawDecodeContext(base, 3, &reason);
  ASSERT_NE(spectral, nullptr);
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(*spectral).rfind("prepared_spectral_native_v1|prepared_primary_domains", 0),
            0u);
}

TEST_F(RawDecodeContextTest, ChangedOptionMakesContextStale) {
  const RawDecodeContext context = BuildPrimaryRawDecodeContext();
  auto photo = DeriveRawDecodeContext(context, 1);
  ASSERT_NE(photo, nullptr);
  env_.Set("KESTRINE_BAYER_DEMOSAIC", "vng");
  std::string reason;
  EXPECT_FALSE(ValidateRawDecodeContext(context, &reason));
  EXPECT_EQ(reason, "raw_decode_context_changed");
  EXPECT_EQ(DeriveRawDecodeContext(context, 0, &reason), nullptr);
  EXPECT_EQ(reason, "raw_decode_context_changed");
  EXPECT_FALSE(ValidateRawDecodeContext(*photo, &reason));
  env_.Unset("KESTRINE_BAYER_DEMOSAIC");
  EXPECT_TRUE(ValidateRawDecodeContext(context, &reason));
  // Codes 0 and 1 ignore the demosaic choice, so their contexts stay valid.
  const RawDecodeContext camera = BuildPrimaryRawDecodeContext(1);
  env_.Set("KESTRINE_BAYER_DEMOSAIC", "vng");
  EXPECT_TRUE(ValidateRawDecodeContext(camera, &reason));
}

TEST_F(RawDecodeContextTest, ScanRollWhiteBalanceStaysOutOfIdentity) {
  RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  const std::string k = context.decodeContextKey;
  context.scanRollWhiteBalance = {1.0f, 1.0f, 1.0f, 1.0f};
  context.hasScanRollWhiteBalance = true;
  ComposeInputColorRecipeKey(context);
  const std::string wb = "|scan_roll_wb_v1=3f8000003f8000003f8000003f800000";
  EXPECT_EQ(context.primaryDomainKey, k + wb);
  EXPECT_EQ(context.inputColorRecipeKey, k + "|film_converted_bayer_dng_matrix_v2" + wb);
  EXPECT_EQ(context.identityKey, k);
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(context),
            "prepared_primary_domains:v1|raw=" + k + wb + "|encoded_rgb=" + k + "|film_converted_bayer_dng_matrix_v2");
  const RawDecodeContext before = context;
  ComposeInputColorRecipeKey(context);  // idempotent
  EXPECT_EQ(context.inputColorRecipeKey, before.inputColorRecipeKey);
  EXPECT_EQ(context.primaryDomainKey, before.primaryDomainKey);
  EXPECT_EQ(context.identityKey, before.identityKey);
}

TEST_F(RawDecodeContextTest, RecipeTextForms) {
  RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  const std::string k = context.decodeContextKey;
  InputColorRecipe referral;
  referral.rgbReferral = kRgbReferralTransparencyScan;
  context.inputColorRecipe = RuntimeFor(referral);
  ComposeInputColorRecipeKey(context);
  EXPECT_EQ(context.inputColorRecipeKey,
            k + "|input_color_recipe:v1|transform=2|raw=builtin|encoded_rgb=embedded_or_srgb|referral=transparency_"
                "scan_v1|film_converted_bayer_dng_matrix_v2");

  InputColorRecipe raw;
  raw.raw.emplace();
  raw.raw->sha256 = SrgbSha();
  raw.raw->cameraMake = "K\xC3\xA4mera";  // seven bytes, six characters
  raw.raw->cameraModel = "M1";
  raw.raw->whiteBalance = kInputWhiteBalanceFixed;
  raw.raw->fixedWb = {2.0f, 1.0f, 0.5f};
  context.inputColorRecipe = RuntimeFor(raw);
  ASSERT_NE(context.inputColorRecipe, nullptr);
  ComposeInputColorRecipeKey(context);
  EXPECT_EQ(context.inputColorRecipeKey,
            k + "|input_color_recipe:v1|transform=2|raw=" + SrgbSha() +
                "|camera=7:K\xC3\xA4mera2:M1|domain=normalized_camera_rgb_v1|wb=2:40000000:3f800000:3f000000"
                "|encoded_rgb=embedded_or_srgb|referral=rendered_photo_v1|camera_unity_normalized_v2");
  EXPECT_EQ(context.primaryDomainKey, k + "|camera_unity_normalized_v2");

  // A recipe that fails validation is never bound.
  InputColorRecipe invalid;
  invalid.rgbReferral = 7;
  EXPECT_EQ(RuntimeFor(invalid), nullptr);
}

TEST_F(RawDecodeContextTest, CameraRgbCodeNamesDefaultPhysicsAsPrimary) {
  RawDecodeContext context = BuildPrimaryRawDecodeContext(10);
  const std::string k8 = BuildRawDecodeContextKey(8);
  EXPECT_EQ(context.primaryDomainKey, k8);
  EXPECT_EQ(BuildEncodedRgbParentKey(context), k8);
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(context), k8 + "|film_converted_bayer_dng_matrix_v2");
  InputColorRecipe rgb;
  rgb.rgb.emplace();
  rgb.rgb->sha256 = SrgbSha();
  context.inputColorRecipe = RuntimeFor(rgb);
  ComposeInputColorRecipeKey(context);
  EXPECT_EQ(BuildEncodedRgbParentKey(context), k8 + "|encoded_rgb_parent_v1");
  EXPECT_EQ(BuildPreparedPrimaryDomainsKey(context), "prepared_primary_domains:v1|raw=" + k8 + "|encoded_rgb=" + k8 +
                                                         "|encoded_rgb_parent_v1|film_converted_bayer_dng_matrix_v2");
}

TEST_F(RawDecodeContextTest, CopiesShareTransformCacheAndChildrenShareParent) {
  const RawDecodeContext root = BuildPrimaryRawDecodeContext(8);
  RawDecodeContext copy = root;
  std::call_once(copy.transformCache->entries[0].once,
                 [&] { copy.transformCache->entries[0].runtime = RuntimeFor(InputColorRecipe{}); });
  EXPECT_NE(root.transformCache->entries[0].runtime, nullptr);

  const RawDecodeContext child = BuildPrimaryRawDecodeContext(10);
  auto first = MakeChildRawDecodeContext(root, child);
  ASSERT_NE(first->parent, nullptr);
  EXPECT_EQ(first->parent->decodeContextKey, root.decodeContextKey);
  EXPECT_EQ(first->inputColorRecipeKey, child.inputColorRecipeKey);  // keys are not recomposed
  auto second = MakeChildRawDecodeContext(*first, child);
  EXPECT_EQ(second->parent.get(), first->parent.get());
}

}  // namespace
}  // namespace vell
