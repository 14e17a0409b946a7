#include "engine/input/sources/prepared_source_planning.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/sources/frame_source_context.h"
#include "engine/color/icc/input_color_recipe.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/lens_recipe.h"

namespace vell {
namespace {

using testing::ScopedEnvironment;

const CcmMatrix kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

RegionalImageSourcePtr Source(std::int32_t domain, std::int32_t kind = kRegionalKindDerived) {
  RegionalReader reader = [](const cv::Rect& rect, cv::Mat* out, std::string*) {
    *out = cv::Mat(rect.size(), CV_32FC3, cv::Scalar::all(0.5));
    return true;
  };
  return MakeRegionalImageSource(cv::Size(16, 8), reader, domain, "/f/x.npy", kind);
}

std::shared_ptr<RawDecodeContext> Raw(std::int32_t intent, std::int32_t code = 8) {
  auto raw = std::make_shared<RawDecodeContext>(code, "k");
  raw->sourceIntent = intent;
  return raw;
}

class PreparedSourcePlanningTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }
  ScopedEnvironment env_;
};

TEST_F(PreparedSourcePlanningTest, RefusalsByDomainAndPolicy) {
  struct Case {
    const char* name;
    std::function<void(FrameSourceContext&)> setup;
    std::int32_t domain;
    const char* reason;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"plain", [](FrameSourceContext&) {}, 1, nullptr},
      {"spectral mismatch", [](FrameSourceContext& c) { c.spectralMismatch = "spectral_x"; }, 1, "spectral_x"},
      {"manual identity lens",
       [](FrameSourceContext& c) { c.lensCorrection = testing::LensRecipe("manual"); }, 1, nullptr},
      {"manual scaled lens",
       [](FrameSourceContext& c) {
         c.lensCorrection = testing::LensRecipe("manual", {0.0f, 0.0f, 0.0f, 0.0f}, 1.5f);
       },
       1, "lens_geometry_requires_complete_source"},
      {"off lens with coefficients",
       [](FrameSourceContext& c) { c.lensCorrection.radial[1] = 0.1f; }, 1, nullptr},
      {"spectral native sensor", [](FrameSourceContext& c) { c.rawContext = Raw(3); }, 0, nullptr},
      {"spectral native working", [](FrameSourceContext& c) { c.rawContext = Raw(3); }, 1,
       "spectral_native_source_domain_mismatch"},
      {"spectral native gains",
       [](FrameSourceContext& c) {
         c.rawContext = Raw(3);
         c.hasChannelGains = true;
       },
       0, "spectral_native_source_domain_mismatch"},
      {"photo 1 sensor", [](FrameSourceContext& c) { c.rawContext = Raw(1); }, 0,
       "photo_working_source_domain_mismatch"},
      {"photo 2 sensor", [](FrameSourceContext& c) { c.rawContext = Raw(2); }, 0, nullptr},
      {"photo grey",
       [](FrameSourceContext& c) {
         c.rawContext = Raw(2);
         c.greyMode = 1;
       },
       1, "photo_working_source_domain_mismatch"},
      {"grey 2", [](FrameSourceContext& c) { c.greyMode = 2; }, 1, "prepared_roll_policy_unsupported"},
      {"flat field unbound", [](FrameSourceContext& c) { c.flatFieldRequested = true; }, 1,
       "prepared_roll_policy_unsupported"},
  };
  for (const Case& test : cases) {
    FrameSourceContext context;
    test.setup(context);
    RegionalImageSourcePtr source = Source(test.domain);
    std::string error = "untouched";
    PreparedLinearSourcePtr prepared = PlanPreparedSourceRegions(source, kIdentity, context, &error);
    if (test.reason == nullptr) {
      EXPECT_TRUE(prepared) << test.name << ": " << error;
      EXPECT_FALSE(source) << test.name;
    } else {
      EXPECT_FALSE(prepared) << test.name;
      EXPECT_EQ(error, test.reason) << test.name;
      EXPECT_TRUE(source) << test.name << ": a refused source stays with the caller";
    }
  }
}

TEST_F(PreparedSourcePlanningTest, PlannedFields) {
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR_EPS", "1e-3");
  FrameSourceContext context;
  context.hasChannelGains = true;
  RegionalImageSourcePtr source = Source(1);
  PreparedLinearSourcePtr p = PlanPreparedSourceRegions(source, kIdentity, context);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 16);
  EXPECT_EQ(p->height, 8);
  EXPECT_EQ(p->regionPlan, "prepared_full_linear_regions_v1");
  EXPECT_EQ(p->reason, "not_requested");
  EXPECT_EQ(p->sourcePath, "/f/x.npy");
  EXPECT_TRUE(p->floorMeasure);
  EXPECT_FLOAT_EQ(p->floorEps, 0.001f);
  EXPECT_EQ(p->colorSpaceCode, 8);
  EXPECT_FALSE(p->ccmSkip);
  EXPECT_TRUE(p->context.hasChannelGains);
  EXPECT_TRUE(std::isinf(p->scale) && p->scale < 0);

  for (const char* eps : {"0", "-1", "abc", "inf"}) {
    env_.Set("KESTRINE_POST_CCM_MIN_FLOOR_EPS", eps);
    RegionalImageSourcePtr s = Source(1);
    EXPECT_FLOAT_EQ(PlanPreparedSourceRegions(s, kIdentity, context)->floorEps, 0.008f) << eps;
  }

  // A Flextight X5 scan drops the gains and skips the CCM.
  RegionalImageSourcePtr scan = Source(1, kRegionalKindFlextightX5);
  PreparedLinearSourcePtr x5 = PlanPreparedSourceRegions(scan, kIdentity, context);
  EXPECT_FALSE(x5->context.hasChannelGains);
  EXPECT_TRUE(x5->ccmSkip);

  // A RAW-kind source with the linear capture scale requested keeps it and measures no floor.
  FrameSourceContext linear;
  linear.linearRawCaptureScale = true;
  RegionalImageSourcePtr rawKind = Source(0, kRegionalKindRaw);
  PreparedLinearSourcePtr lr = PlanPreparedSourceRegions(rawKind, kIdentity, linear);
  EXPECT_TRUE(lr->linearRawCaptureScale);
  EXPECT_FALSE(lr->floorMeasure);
  EXPECT_EQ(lr->sourceDomain, 0);
}

TEST_F(PreparedSourcePlanningTest, CcmAndScaleRules) {
  EXPECT_FALSE(SkipsInputCcm(8, nullptr));
  for (std::int32_t code : {1, 4, 5, 6, 10}) EXPECT_TRUE(SkipsInputCcm(code, nullptr)) << code;
  for (std::int32_t code : {0, 2, 3, 7, 9}) EXPECT_FALSE(SkipsInputCcm(code, nullptr)) << code;
  auto raw = Raw(0, 10);
  EXPECT_TRUE(SkipsInputCcm(10, raw.get()));
  InputColorRecipe recipe;
  recipe.rawInversionBasis = true;
  raw->inputColorRecipe = VerifyInputIccProfileIdentity(recipe, nullptr, nullptr);
  ASSERT_TRUE(raw->inputColorRecipe);
  EXPECT_FALSE(SkipsInputCcm(10, raw.get()));
  env_.Set("KESTRINE_BYPASS_KESTRINE_CCM", "yes");
  EXPECT_TRUE(SkipsInputCcm(8, nullptr));

  FrameSourceContext context;
  context.linearRawCaptureScale = true;
  EXPECT_TRUE(UsesLinearRawCaptureScale(context, 3));
  EXPECT_TRUE(UsesLinearRawCaptureScale(context, 4));
  EXPECT_FALSE(UsesLinearRawCaptureScale(context, 2));
  context.rawContext = Raw(1);
  EXPECT_FALSE(UsesLinearRawCaptureScale(context, 3));
  EXPECT_TRUE(NeedsPeakNormalization(context, "/f/x.cr2"));
  context.rawContext = nullptr;
  EXPECT_TRUE(NeedsPeakNormalization(context, ""));
  EXPECT_TRUE(NeedsPeakNormalization(context, "/f/x.tif"));
  EXPECT_FALSE(NeedsPeakNormalization(context, "/f/x.cr2"));
  context.scanShutterNormalised = true;
  EXPECT_FALSE(NeedsPeakNormalization(context, "/f/x.tif"));
}

TEST_F(PreparedSourcePlanningTest, FinalSourceRequests) {
  testing::TempDir dir;
  const std::string npy = dir.File("frame.npy");
  ASSERT_TRUE(testing::WriteNpy(npy, cv::Mat(6, 9, CV_32FC3, cv::Scalar::all(0.25))));
  std::string error;

  FrameSourceContext context;
  PreparedLinearSourcePtr p = ValidateFinalSourceRequest(npy, kIdentity, context, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->width, 9);
  EXPECT_EQ(p->height, 6);

  struct Verifier : SpectralVerifier {
    bool accept = false;
    bool Accept(const std::string&, const std::string&) const override { return accept; }
  };
  auto verifier = std::make_shared<Verifier>();
  FrameSourceContext spectral;
  spectral.spectralIdentity = "sp";
  EXPECT_FALSE(ValidateFinalSourceRequest(npy, kIdentity, spectral, &error));
  EXPECT_EQ(error, "spectral_source_identity_changed");
  spectral.spectralVerifier = verifier;
  EXPECT_FALSE(ValidateFinalSourceRequest(npy, kIdentity, spectral, &error));
  verifier->accept = true;
  EXPECT_TRUE(ValidateFinalSourceRequest(npy, kIdentity, spectral, &error)) << error;

  FrameSourceContext flat;
  flat.flatFieldRequested = true;
  EXPECT_FALSE(ValidateFinalSourceRequest(npy, kIdentity, flat, &error));
  EXPECT_EQ(error, "flat_field_unresolved");

  // A trichrome composite must be a composed trichrome TIFF or an array.
  const std::string tif = dir.File("frame.tif");
  ASSERT_TRUE(testing::WriteTiff(tif, cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(1000))));
  FrameSourceContext trichrome;
  trichrome.trichromeComposite = true;
  EXPECT_FALSE(ValidateFinalSourceRequest(tif, kIdentity, trichrome, &error));
  EXPECT_EQ(error, "trichrome_not_raw_tiled");
  EXPECT_TRUE(ValidateFinalSourceRequest(npy, kIdentity, trichrome, &error)) << error;

  // A regular TIFF has no regions: a spectral-native context is refused.
  FrameSourceContext native;
  std::string reason;
  native.rawContext = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(), kRawIntentSpectralNative, &reason);
  ASSERT_TRUE(native.rawContext) << reason;
  EXPECT_FALSE(ValidateFinalSourceRequest(tif, kIdentity, native, &error));
  EXPECT_EQ(error, "spectral_native_source_domain_mismatch");
  PreparedLinearSourcePtr regular = ValidateFinalSourceRequest(tif, kIdentity, FrameSourceContext(), &error);
  ASSERT_TRUE(regular) << error;
  EXPECT_EQ(regular->regionPlan, "regular_tiff_regional_v1");
  EXPECT_EQ(regular->sourceDomain, 1);

  EXPECT_FALSE(ValidateFinalSourceRequest(dir.File("missing.tif"), kIdentity, FrameSourceContext(), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vell
