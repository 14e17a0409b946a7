#include "engine/input/raw/input_icc_binding.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/regular/regular_icc_status.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/engine/input_icc_fixtures.h"

namespace vell {
namespace {

std::shared_ptr<InputIccRuntime> Runtime(const InputColorRecipe& recipe) {
  auto profile = testing::ValidatedLinearRec2020Profile();
  return VerifyInputIccProfileIdentity(recipe, recipe.raw.has_value() ? profile : nullptr,
                                       recipe.rgb.has_value() ? profile : nullptr);
}

InputColorRecipe RgbRecipe() {
  InputColorRecipe recipe;
  recipe.rgb.emplace();
  recipe.rgb->sha256 = testing::ValidatedLinearRec2020Profile()->sha256;
  return recipe;
}

class InputIccBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }
  testing::ScopedEnvironment env_;
};

TEST_F(InputIccBindingTest, BindKeepsOrDropsTheRuntime) {
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  std::string reason;
  InputColorRecipe referral;
  referral.rgbReferral = kRgbReferralTransparencyScan;
  std::shared_ptr<InputIccRuntime> runtime = Runtime(referral);
  auto bound = BindInputColorRecipe(primary, runtime, &reason);
  ASSERT_NE(bound, nullptr) << reason;
  EXPECT_NE(bound->inputColorRecipe, nullptr);
  EXPECT_EQ(runtime, nullptr);  // taken over
  EXPECT_NE(bound->inputColorRecipeKey.find("|referral=transparency_scan_v1"), std::string::npos);

  // A recipe that binds nothing leaves no binding, even on a bound context.
  std::shared_ptr<InputIccRuntime> nothing = Runtime(InputColorRecipe{});
  auto unbound = BindInputColorRecipe(*bound, nothing, &reason);
  ASSERT_NE(unbound, nullptr);
  EXPECT_EQ(unbound->inputColorRecipe, nullptr);
  EXPECT_NE(nothing, nullptr);  // the caller keeps it
  EXPECT_EQ(unbound->inputColorRecipeKey, primary.inputColorRecipeKey);
  EXPECT_EQ(unbound->transformCache, primary.transformCache);

  std::shared_ptr<InputIccRuntime> none;
  EXPECT_EQ(BindInputColorRecipe(primary, none, &reason), nullptr);
  EXPECT_EQ(reason, "input_icc_binding_missing");

  InputColorRecipe rawRecipe;
  rawRecipe.raw.emplace();
  rawRecipe.raw->sha256 = testing::ValidatedLinearRec2020Profile()->sha256;
  rawRecipe.raw->cameraModel = "Model";
  EXPECT_EQ(BindInputColorRecipe(BuildPrimaryRawDecodeContext(9), Runtime(rawRecipe), &reason), nullptr);
  EXPECT_EQ(reason, "input_icc_requires_default_raw_physics");

  env_.Set("KESTRINE_BYPASS_KESTRINE_CCM", "1");
  EXPECT_EQ(BindInputColorRecipe(primary, Runtime(referral), &reason), nullptr);
  EXPECT_EQ(reason, "raw_decode_context_changed");
}

TEST_F(InputIccBindingTest, ApplyOnlyForTrichromeDeviceRgb) {
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  cv::Mat pixels(4, 5, CV_32FC3, cv::Scalar(0.2f, 0.4f, 0.6f));
  DecodedImage input{pixels, 4, 3};
  DecodedImage same = ApplyInputIccBinding(input, nullptr);
  EXPECT_EQ(same.image.data, pixels.data);
  EXPECT_EQ(same.domain, 4);
  EXPECT_EQ(ApplyInputIccBinding(input, &primary).domain, 4);

  auto trichrome = DeriveRawDecodeContext(primary, 2);
  ASSERT_NE(trichrome, nullptr);
  DecodedImage untouched = ApplyInputIccBinding(input, trichrome.get());  // no RGB binding
  EXPECT_EQ(untouched.domain, 0);
  EXPECT_EQ(untouched.sourceKind, 3);
  EXPECT_EQ(untouched.image.at<cv::Vec3f>(0, 0)[1], 0.4f);

  std::string reason;
  DecodedImage mono = ApplyInputIccBinding(DecodedImage{cv::Mat(2, 2, CV_32FC1), 4, 3}, trichrome.get(), &reason);
  EXPECT_TRUE(mono.image.empty());
  EXPECT_EQ(mono.domain, 0);
}

TEST_F(InputIccBindingTest, TilesStayWithinTheTransformLimit) {
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  auto bound = BindInputColorRecipe(primary, Runtime(RgbRecipe()));
  ASSERT_NE(bound, nullptr);
  auto trichrome = DeriveRawDecodeContext(*bound, 2);
  ASSERT_NE(trichrome, nullptr);
  // 3000 wide: bands of 349 rows; 2,000,000 wide: rows in two column chunks.
  for (const cv::Size size : {cv::Size(3000, 400), cv::Size(2000000, 1)}) {
    cv::Mat pixels(size, CV_32FC3, cv::Scalar(0.25f, 0.5f, 0.75f));
    std::string reason;
    DecodedImage out = ApplyInputIccBinding(DecodedImage{pixels, 4, 1}, trichrome.get(), &reason);
    ASSERT_FALSE(out.image.empty()) << reason;
    EXPECT_EQ(out.domain, 1);
    EXPECT_EQ(out.image.data, pixels.data);  // converted into the caller's buffer
    EXPECT_NEAR(pixels.at<cv::Vec3f>(size.height - 1, size.width - 1)[2], 0.75f, 1e-3f);
  }
}

TEST_F(InputIccBindingTest, FailedTileLeavesCallersPixelsUnchanged) {
  auto bound = BindInputColorRecipe(BuildPrimaryRawDecodeContext(8), Runtime(RgbRecipe()));
  ASSERT_NE(bound, nullptr);
  auto trichrome = DeriveRawDecodeContext(*bound, 2);
  ASSERT_NE(trichrome, nullptr);
  // 1100 x 1000: the first band of 953 rows converts, the second fails.
  cv::Mat pixels(1000, 1100, CV_32FC3, cv::Scalar(0.5f, 0.5f, 0.5f));
  pixels.at<cv::Vec3f>(999, 0)[0] = std::nanf("");
  const cv::Mat before = pixels.clone();
  std::string reason;
  DecodedImage out = ApplyInputIccBinding(DecodedImage{pixels, 4, 1}, trichrome.get(), &reason);
  EXPECT_TRUE(out.image.empty());
  EXPECT_FALSE(reason.empty());
  const cv::Mat band = pixels(cv::Rect(0, 0, 1100, 953));
  const cv::Mat original = before(cv::Rect(0, 0, 1100, 953));
  EXPECT_EQ(cv::norm(band, original, cv::NORM_INF), 0.0);
}

class RawInputIccCheckTest : public InputIccBindingTest {
 protected:
  void SetUp() override {
    InputIccBindingTest::SetUp();
    std::string error;
    ASSERT_TRUE(testing::WriteSyntheticDng(dir_.File("capture.dng"), testing::SyntheticDngOptions{}, &error));
  }
  testing::TempDir dir_;
};

TEST_F(RawInputIccCheckTest, FrameFilesAreCheckedAgainstTheContext) {
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  std::string reason;
  EXPECT_TRUE(CheckRawInputIccBinding(dir_.File("missing.cr2"), primary, &reason));  // nothing to check

  auto photo = DeriveRawDecodeContext(primary, 1);
  EXPECT_TRUE(CheckRawInputIccBinding(dir_.File("capture.dng"), *photo, &reason)) << reason;
  EXPECT_FALSE(CheckRawInputIccBinding(dir_.File("missing.cr2"), *photo, &reason));
  EXPECT_EQ(reason, "input_icc_camera_metadata_unavailable");
  testing::WriteFileBytes(dir_.File("broken.dng"), std::vector<std::uint8_t>(100, 'x'));
  EXPECT_FALSE(CheckRawInputIccBinding(dir_.File("broken.dng"), *photo, &reason));
  EXPECT_EQ(reason, "dng_probe_failed");

  // ".fff" scanner TIFFs: a Flextight X5 scan without a profile counts as
  // its linear Adobe RGB interpretation; an empty ICC tag is invalid.
  const std::string xml = "<?xml version=\"1.0\"?><plist><dict><string>Flextight X5 &amp; 949</string></dict></plist>";
  std::vector<std::uint8_t> model{'F', 'l', 'e', 'x', 't', 'i', 'g', 'h', 't', ' ', 'X', '5', ' ', '&', ' ', '9', '4', '9'};
  model.resize(model.size() + 19, 0);
  std::vector<std::uint8_t> plist = {0, 0, 0, static_cast<std::uint8_t>(xml.size())};
  plist.insert(plist.end(), xml.begin(), xml.end());
  testing::TiffSpec spec;
  spec.privateTags = {{46277, model}, {50457, plist}};
  const cv::Mat rgb16(4, 4, CV_16UC3, cv::Scalar(1000, 2000, 3000));
  ASSERT_TRUE(testing::WriteTiff(dir_.File("x5.fff"), rgb16, spec));
  EXPECT_TRUE(CheckRawInputIccBinding(dir_.File("x5.fff"), *photo, &reason)) << reason;
  EXPECT_TRUE(IsFlextightX5LinearTiff(dir_.File("x5.fff")));
  EXPECT_FALSE(IsFlextightX5LinearTiff(dir_.File("capture.dng")));

  testing::TiffSpec emptyIcc;
  emptyIcc.writeIcc = true;
  ASSERT_TRUE(testing::WriteTiff(dir_.File("bad.fff"), rgb16, emptyIcc));
  EXPECT_FALSE(CheckRawInputIccBinding(dir_.File("bad.fff"), *photo, &reason));
  EXPECT_EQ(reason, "regular_icc_invalid");
}

TEST(RegularIccStatusNames, UnknownValuesAreMetadataFailures) {
  EXPECT_STREQ(RegularIccStatusName(9), "regular_icc_metadata_failed");
  EXPECT_STREQ(RegularIccStatusName(42), "regular_icc_metadata_failed");
  EXPECT_FALSE(IsUsableRegularIccStatus(9));
  EXPECT_TRUE(IsUsableRegularIccStatus(8));
}

}  // namespace
}  // namespace vell
