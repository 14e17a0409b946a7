#include "engine/color/display/display_chain.h"

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/adx_highlight_safe_display.h"
#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/display/display_gamut_safety.h"
#include "engine/color/display/frame_display_config.h"
#include "engine/color/display/highlight_shoulder.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/lut/user_lut_transform.h"
#include "tests/engine/color/fake_gpu_backend.h"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace OCIO = OCIO_NAMESPACE;

namespace vell {
namespace {

// Affine per-channel transforms (out = scale * in + offset) from a raw OCIO
// configuration: small stand-ins whose order of application is visible.
OCIO::ConstProcessorRcPtr AffineProcessor(double scale, double offset) {
  auto m = OCIO::MatrixTransform::Create();
  const double m44[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
  const double off[4] = {offset, offset, offset, 0};
  m->setMatrix(m44);
  m->setOffset(off);
  return OCIO::Config::CreateRaw()->getProcessor(m);
}

std::shared_ptr<const OcioTransform> Affine(const std::string& key, double scale, double offset = 0.0) {
  auto t = std::make_shared<OcioTransform>();
  t->processor = AffineProcessor(scale, offset);
  t->cpuProcessor = t->processor->getDefaultCPUProcessor();
  t->key = key;
  return t;
}

std::shared_ptr<const UserLutTransform> AffineLut(const std::string& key, double scale, double offset = 0.0) {
  auto t = std::make_shared<UserLutTransform>();
  t->processor = AffineProcessor(scale, offset);
  t->cpuProcessor = t->processor->getDefaultCPUProcessor();
  t->key = key;
  return t;
}

std::shared_ptr<const BalancedShadowGainLut> HoldOf(float strength) {
  auto lut = std::make_shared<BalancedShadowGainLut>();
  lut->strength = strength;  // built by hand so that invalid strengths can be tried
  return lut;
}

// A small positive in ADX code values below the highlight shoulder, plus one
// highlight pixel.
cv::Mat Positive() {
  cv::Mat img(4, 5, CV_32FC3);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x)
      img.at<cv::Vec3f>(y, x) = cv::Vec3f(0.05f + 0.1f * x, 0.3f + 0.05f * y, 0.2f);
  img.at<cv::Vec3f>(3, 4) = cv::Vec3f(1.3f, 0.9f, 0.7f);
  return img;
}

void ExpectSameImage(const cv::Mat& a, const cv::Mat& b, float tol = 0.0f) {
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.type(), b.type());
  EXPECT_LE(cv::norm(a, b, cv::NORM_INF), tol);
}

template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

FrameDisplayConfig AcesConfig() {
  FrameDisplayConfig c;
  c.displayTransform = Affine("display", 0.8);
  c.cscTransform = Affine("csc", 2.0);
  c.viewTransform = Affine("view", 0.5);
  c.gamutSafety = 0;
  return c;
}

TEST(DisplayChain, PositiveDisplayAndMissingTransformsGiveNothing) {
  CpuLikeBackend cpu;
  FrameDisplayConfig c = AcesConfig();
  c.positiveDisplay = 1;
  c.shadowHold = HoldOf(5.0f);  // not even validated
  EXPECT_TRUE(ApplyDisplayChain(Positive(), c, cpu, nullptr).empty());

  FrameDisplayConfig none;
  EXPECT_TRUE(ApplyDisplayChain(Positive(), none, cpu, nullptr).empty());

  // Another image type is refused with an empty result.
  FrameDisplayConfig plain = AcesConfig();
  EXPECT_TRUE(ApplyDisplayChain(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), plain, cpu, nullptr).empty());
}

TEST(DisplayChain, BalancedShadowRecipeValidation) {
  CpuLikeBackend cpu;
  auto base = [] {
    FrameDisplayConfig c = AcesConfig();
    c.displayViewId = 18;
    c.shadowHold = HoldOf(0.3f);
    return c;
  };
  const cv::Mat input = Positive();
  {
    cv::Mat img = input.clone();
    EXPECT_FALSE(ApplyDisplayChain(img, base(), cpu, nullptr).empty());
  }
  struct Case {
    const char* name;
    std::function<void(FrameDisplayConfig&)> change;
  };
  const Case refused[] = {
      {"strength above 0.3", [](FrameDisplayConfig& c) { c.shadowHold = HoldOf(std::nextafter(0.3f, 1.0f)); }},
      {"NaN strength", [](FrameDisplayConfig& c) { c.shadowHold = HoldOf(std::numeric_limits<float>::quiet_NaN()); }},
      {"negative strength", [](FrameDisplayConfig& c) { c.shadowHold = HoldOf(-0.1f); }},
      {"view 7", [](FrameDisplayConfig& c) { c.displayViewId = 7; }},
      {"user LUT", [](FrameDisplayConfig& c) { c.userLutLook = AffineLut("look", 1.0); }},
      {"cineon", [](FrameDisplayConfig& c) { c.cineonMonitor = 1; }},
      {"hdr base", [](FrameDisplayConfig& c) { c.hdrBase = 1; }},
      {"hdr output", [](FrameDisplayConfig& c) { c.hdrOutput = 1; }},
      {"no csc", [](FrameDisplayConfig& c) { c.cscTransform.reset(); }},
      {"no view", [](FrameDisplayConfig& c) { c.viewTransform.reset(); }},
  };
  for (const Case& r : refused) {
    FrameDisplayConfig c = base();
    r.change(c);
    cv::Mat img = input.clone();
    EXPECT_EQ(ErrorOf([&] { ApplyDisplayChain(img, c, cpu, nullptr); }), "invalid_balanced_shadow_recipe") << r.name;
    ExpectSameImage(img, input);  // no pixel touched
  }
  FrameDisplayConfig view9 = base();
  view9.displayViewId = 9;
  view9.shadowHold = HoldOf(-0.0f);
  EXPECT_FALSE(ApplyDisplayChain(input.clone(), view9, cpu, nullptr).empty());
}

TEST(DisplayChain, BalancedShadowCpuRouteComposesItsSteps) {
  CpuLikeBackend cpu;
  FrameDisplayConfig c = AcesConfig();
  c.displayViewId = 18;
  c.shadowHold = HoldOf(0.2f);
  c.gamutSafety = 1;
  FrameAdjust fa;
  fa.exposure = 0.5f;
  const AdjustmentToneParams adjust = BuildAdjustmentToneParams(fa);

  cv::Mat expected = Positive() * 0.05;
  const cv::Mat input = expected.clone();
  ApplyHighlightShoulder(expected, kShadowHoldShoulder);
  expected *= 2.0;
  ApplyPrimaryAdjustments(expected, adjust);
  ApplyBalancedShadowHold(expected, 0.2f);
  expected *= 0.5;
  ApplyDisplayGamutSafetyCpu(expected, 0, 1);

  const cv::Mat out = ApplyDisplayChain(input.clone(), c, cpu, &adjust);
  ExpectSameImage(out, expected, 1e-6f);
}

TEST(DisplayChain, CineonMonitorEncoding) {
  cv::Mat codes(1, 6, CV_32FC3);
  const float in[6] = {0.85f, 1.0f, 2.0f, NAN, -0.3f, 0.5f};
  for (int i = 0; i < 6; ++i) codes.at<cv::Vec3f>(0, i) = cv::Vec3f(in[i], in[i], in[i]);
  cv::Mat g1 = codes.clone();
  EncodeCineonMonitor(g1, 1.0f);
  auto srgb = [](double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; };
  EXPECT_NEAR(g1.at<cv::Vec3f>(0, 0)[0], 0.93092, 2e-5);
  EXPECT_NEAR(g1.at<cv::Vec3f>(0, 1)[0], srgb(0.94482), 2e-5);
  EXPECT_NEAR(g1.at<cv::Vec3f>(0, 1)[0], 0.97534, 2e-5);
  EXPECT_NEAR(g1.at<cv::Vec3f>(0, 2)[0], srgb(0.99993), 2e-5);
  EXPECT_EQ(g1.at<cv::Vec3f>(0, 3)[0], 0.0f);
  EXPECT_EQ(g1.at<cv::Vec3f>(0, 4)[0], 0.0f);
  // Gamma 2.2 applies before the sRGB code; 0 or negative gamma means 1.
  cv::Mat g22 = codes.clone();
  EncodeCineonMonitor(g22, 2.2f);
  EXPECT_NEAR(g22.at<cv::Vec3f>(0, 5)[1], srgb(std::pow(0.5, 2.2)), 2e-5);
  cv::Mat g0 = codes.clone();
  EncodeCineonMonitor(g0, 0.0f);
  ExpectSameImage(g0, g1);

  // The route: highlight safety, encoding, optional output transform, safety.
  CpuLikeBackend cpu;
  FrameDisplayConfig c;
  c.cineonMonitor = 1;
  c.gamutSafety = 0;
  c.cineonOutputTransform = Affine("out", 0.5);
  const cv::Mat input = Positive();
  cv::Mat expected = input.clone();
  ApplyHighlightShoulder(expected, kAdxHighlightShoulder);
  EncodeCineonMonitor(expected, 1.0f);
  expected *= 0.5;
  ExpectSameImage(ApplyDisplayChain(input.clone(), c, cpu, nullptr), expected, 1e-6f);
  // Needs an output transform but has none: nothing to show.
  c.cineonOutputTransform.reset();
  c.cineonNeedsOutputTransform = 1;
  EXPECT_TRUE(ApplyDisplayChain(input.clone(), c, cpu, nullptr).empty());
  // An empty image comes back as it is.
  EXPECT_TRUE(ApplyDisplayChain(cv::Mat(), c, cpu, nullptr).empty());
}

TEST(DisplayChain, AcesRouteOnTheCpuAppliesLutsInOrder) {
  CpuLikeBackend cpu;
  FrameDisplayConfig c = AcesConfig();
  c.userLutScene = AffineLut("scene", 1.0, 0.1);
  c.userLutView = AffineLut("viewlut", 3.0);
  c.userLutLook = AffineLut("look", 1.0, 0.05);
  FrameAdjust fa;
  fa.exposure = 1.0f;  // x2, white balance at its reference
  const AdjustmentToneParams adjust = BuildAdjustmentToneParams(fa);

  const cv::Mat input = Positive() * 0.2;  // below the highlight shoulder
  cv::Mat expected = input.clone();
  expected *= 2.0;                          // csc
  ApplyPrimaryAdjustments(expected, adjust);  // adjustments
  expected += cv::Scalar(0.1, 0.1, 0.1);    // scene LUT
  expected *= 3.0;                          // view LUT instead of the view
  expected += cv::Scalar(0.05, 0.05, 0.05);  // look LUT
  ExpectSameImage(ApplyDisplayChain(input.clone(), c, cpu, &adjust), expected, 2e-6f);
  // On a grey the whole chain is plain arithmetic.
  const cv::Mat grey(2, 2, CV_32FC3, cv::Scalar(0.1, 0.1, 0.1));
  EXPECT_NEAR(ApplyDisplayChain(grey.clone(), c, cpu, &adjust).at<cv::Vec3f>(1, 1)[0],
              ((0.1f * 2.0f * 2.0f) + 0.1f) * 3.0f + 0.05f, 1e-5f);
}

TEST(DisplayChain, CpuBackendIgnoresRequireGpu) {
  CpuLikeBackend cpu;
  FrameAdjust fa;
  fa.exposure = 0.4f;
  fa.curveDomain = 1;
  fa.curve = {{0.0f, 0.05f}, {1.0f, 0.95f}};
  const AdjustmentToneParams adjust = BuildAdjustmentToneParams(fa);

  std::vector<FrameDisplayConfig> configs;
  FrameDisplayConfig aces = AcesConfig();
  aces.gamutSafety = 1;
  configs.push_back(aces);
  FrameDisplayConfig lut = AcesConfig();
  lut.userLutView = AffineLut("viewlut", 1.5);
  configs.push_back(lut);
  FrameDisplayConfig plainSafe;
  plainSafe.displayTransform = Affine("display", 0.9);
  configs.push_back(plainSafe);
  FrameDisplayConfig plainP3 = plainSafe;
  plainP3.safetyGamut = 1;
  plainP3.safetyTransfer = 3;
  configs.push_back(plainP3);
  FrameDisplayConfig plainOff = plainSafe;
  plainOff.gamutSafety = 0;
  configs.push_back(plainOff);
  FrameDisplayConfig hold = AcesConfig();
  hold.displayViewId = 18;
  hold.shadowHold = HoldOf(0.1f);
  configs.push_back(hold);
  FrameDisplayConfig cineon;
  cineon.cineonMonitor = 1;
  configs.push_back(cineon);

  for (size_t i = 0; i < configs.size(); ++i) {
    FrameDisplayConfig relaxed = configs[i];
    FrameDisplayConfig strict = configs[i];
    strict.requireGpu = 1;
    const cv::Mat a = ApplyDisplayChain(Positive(), relaxed, cpu, &adjust);
    const cv::Mat b = ApplyDisplayChain(Positive(), strict, cpu, &adjust);
    ASSERT_FALSE(a.empty()) << i;
    ExpectSameImage(a, b);
  }
}

TEST(DisplayChain, GpuAcesLutChainRunsEveryStepOnTheGpu) {
  FakeGpuBackend gpu;
  gpu.programs = {"csc", "view", "scene", "viewlut", "look"};
  gpu.adxOk = gpu.acesAdjustAvailable = gpu.acesAdjustOk = gpu.displayCurveOk = gpu.gamutSafetyOk = true;
  FrameDisplayConfig c = AcesConfig();
  c.gamutSafety = 1;
  c.userLutScene = AffineLut("scene", 1.0);
  c.userLutView = AffineLut("viewlut", 1.0);
  c.userLutLook = AffineLut("look", 1.0);
  FrameAdjust fa;
  fa.exposure = 1.0f;
  fa.curveDomain = 1;
  fa.curve = {{0.0f, 0.1f}, {1.0f, 1.0f}};
  const AdjustmentToneParams adjust = BuildAdjustmentToneParams(fa);
  EXPECT_TRUE(CanRunGpuAcesChain(c, gpu, true));
  const cv::Mat out = ApplyDisplayChain(Positive(), c, gpu, &adjust);
  EXPECT_FALSE(out.empty());
  const std::vector<std::string> expected = {"adx",         "program:csc",  "aces_adjust",   "program:scene",
                                             "program:viewlut", "program:look", "display_curve", "gamut_safety"};
  EXPECT_EQ(gpu.log, expected);

  // Without the adjust kernel the chain cannot stay on the GPU.
  gpu.acesAdjustAvailable = false;
  EXPECT_FALSE(CanRunGpuAcesChain(c, gpu, true));
  EXPECT_TRUE(CanRunGpuAcesChain(c, gpu, false));
  gpu.programs.erase("look");
  EXPECT_FALSE(CanRunGpuAcesChain(c, gpu, false));
}

TEST(DisplayChain, GpuFailureFallsBackOrThrowsWhenTheGpuIsRequired) {
  FrameAdjust fa;
  fa.exposure = 0.5f;
  const AdjustmentToneParams adjust = BuildAdjustmentToneParams(fa);
  FrameDisplayConfig c = AcesConfig();
  const cv::Mat input = Positive() * 0.3;

  CpuLikeBackend cpu;
  const cv::Mat reference = ApplyDisplayChain(input.clone(), c, cpu, &adjust);

  // The view program is missing: the GPU try is abandoned and the CPU road
  // starts again from the untouched input.
  FakeGpuBackend gpu;
  gpu.programs = {"csc"};
  gpu.adxOk = gpu.acesAdjustAvailable = gpu.acesAdjustOk = true;
  ExpectSameImage(ApplyDisplayChain(input.clone(), c, gpu, &adjust), reference, 1e-6f);

  c.requireGpu = 1;
  EXPECT_EQ(ErrorOf([&] { ApplyDisplayChain(input.clone(), c, gpu, &adjust); }), "gpu_display_chain_unavailable");
  // ... unless the configuration keeps to the CPU.
  c.cpuOnly = 1;
  ExpectSameImage(ApplyDisplayChain(input.clone(), c, gpu, &adjust), reference, 1e-6f);

  // A failing GPU highlight pass is an error in any case.
  FakeGpuBackend broken;
  FrameDisplayConfig plain;
  plain.displayTransform = Affine("display", 1.0);
  plain.gamutSafety = 0;
  EXPECT_EQ(ErrorOf([&] { ApplyDisplayChain(input.clone(), plain, broken, nullptr); }),
            "gpu_adx_highlight_safety_failed");
}

TEST(DisplayChain, PlainRouteWithDefaultSafety) {
  const cv::Mat input = Positive();
  FrameDisplayConfig c;
  c.displayTransform = Affine("display", 0.9);

  // cpuOnly 1: the CPU highlight-safe display.
  FakeGpuBackend gpu;
  c.cpuOnly = 1;
  ExpectSameImage(ApplyDisplayChain(input.clone(), c, gpu, nullptr),
                  ApplyAdxHighlightSafeDisplayCpu(input.clone(), *c.displayTransform));
  EXPECT_TRUE(gpu.log.empty());

  // Required GPU without the display program: the transform failure.
  c.cpuOnly = 0;
  c.requireGpu = 1;
  gpu.adxOk = true;
  EXPECT_EQ(ErrorOf([&] { ApplyDisplayChain(input.clone(), c, gpu, nullptr); }), "gpu_display_transform_failed");
  // With it: one program run with the gamut safety inside.
  gpu.programs = {"display"};
  gpu.log.clear();
  EXPECT_FALSE(ApplyDisplayChain(input.clone(), c, gpu, nullptr).empty());
  EXPECT_EQ(gpu.log, (std::vector<std::string>{"adx", "program:display+safety"}));
}

TEST(DisplayChain, FinishingCurvesAndSafety) {
  FrameAdjust fa;
  fa.curveDomain = 1;
  fa.curve = {{0.0f, 0.2f}, {1.0f, 1.0f}};
  const AdjustmentToneParams adjust = BuildAdjustmentToneParams(fa);
  FrameDisplayConfig c;
  c.gamutSafety = 1;
  const cv::Mat input = Positive() * 0.5;

  cv::Mat expected = input.clone();
  ApplyDisplayLegacyCurves(expected, adjust);
  ApplyDisplayGamutSafetyCpu(expected, 0, 1);
  CpuLikeBackend cpu;
  ExpectSameImage(FinishDisplayChain(input.clone(), c, cpu, &adjust), expected);
  ExpectSameImage(FinishDisplayChainCpu(input.clone(), c, &adjust), expected);
  c.displayCurve = 0;
  cv::Mat safetyOnly = input.clone();
  ApplyDisplayGamutSafetyCpu(safetyOnly, 0, 1);
  ExpectSameImage(FinishDisplayChainCpu(input.clone(), c, &adjust), safetyOnly);

  // A GPU that declines the curve: CPU curves, unless the GPU is required.
  c.displayCurve = 1;
  FakeGpuBackend gpu;
  gpu.gamutSafetyOk = true;
  FinishDisplayChain(input.clone(), c, gpu, &adjust);
  EXPECT_EQ(gpu.log, (std::vector<std::string>{"display_curve", "gamut_safety"}));
  c.requireGpu = 1;
  EXPECT_EQ(ErrorOf([&] { FinishDisplayChain(input.clone(), c, gpu, &adjust); }), "gpu_display_curve_failed");
  // cpuOnly keeps the safety on the CPU but still offers the curve to the GPU.
  c.requireGpu = 0;
  c.cpuOnly = 1;
  gpu.log.clear();
  FinishDisplayChain(input.clone(), c, gpu, &adjust);
  EXPECT_EQ(gpu.log, (std::vector<std::string>{"display_curve"}));
}

TEST(AdxHighlightSafeDisplay, GpuAndCpuForms) {
  const auto display = Affine("display", 0.7);
  const cv::Mat input = Positive();
  CpuLikeBackend cpu;
  const cv::Mat cpuForm = ApplyAdxHighlightSafeDisplayCpu(input.clone(), *display);
  ExpectSameImage(ApplyAdxHighlightSafeDisplay(input.clone(), *display, cpu), cpuForm);

  // The GPU highlight pass returning nothing is an error.
  FakeGpuBackend empty;
  EXPECT_EQ(ErrorOf([&] { ApplyAdxHighlightSafeDisplay(input.clone(), *display, empty); }),
            "gpu_adx_highlight_safety_failed");

  // A GPU without a prepared display shader: the CPU form after its pass.
  FakeGpuBackend gpu;
  cv::Mat rolled = input.clone();
  ApplyHighlightShoulder(rolled, kAdxHighlightShoulder);
  gpu.adxResult = rolled;
  ExpectSameImage(ApplyAdxHighlightSafeDisplay(input.clone(), *display, gpu), cpuForm);
  EXPECT_EQ(gpu.log, (std::vector<std::string>{"adx"}));
}

TEST(MeasureBalancedShadowStrength, CancelledOrUnusableGivesNothing) {
  const auto csc = Affine("csc", 0.01);
  cv::Mat img(32, 32, CV_32FC3, cv::Scalar(0.2, 0.2, 0.2));
  const cv::Mat before = img.clone();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(MeasureBalancedShadowStrength(img, *csc, stop.get_token()).has_value());
  ExpectSameImage(img, before);
  EXPECT_FALSE(MeasureBalancedShadowStrength(cv::Mat(), *csc).has_value());

  // Otherwise: shoulder, csc, estimate.
  cv::Mat expected = img.clone();
  ApplyHighlightShoulder(expected, kShadowHoldShoulder);
  expected *= 0.01;
  const auto s = MeasureBalancedShadowStrength(img, *csc);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, *EstimateBalancedShadowStrength(expected));
  ExpectSameImage(img, before);
}

}  // namespace
}  // namespace vell
