#include "engine/film/per_frame/per_frame_model_operation.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/film/fit/film_fit_backend.h"
#include "tests/engine/film/per_frame/negative_frame_fixture.h"

namespace vell {
namespace {

using testing::NegativeFrame;

const RgbSample kBase{0.25f, 0.45f, 0.65f};
const RgbSample kGamma{0.9f, 1.0f, 1.1f};

cv::Mat Ramp(int width, int height, const RgbSample& base, const RgbSample& gamma) {
  NegativeFrame frame(width, height, base);
  frame.RampAcross(cv::Rect(0, 0, width, height), base, gamma);
  return frame.image().clone();
}

// A fitting core whose frame analysis and per-frame fit answer what the
// test scripts.
class ScriptedPerFrameCore final : public FilmFittingCore {
 public:
  RollFilmModel FitRollModel(const RollFitRequest&, const std::vector<std::int32_t>&, const FilmAnalysisSettings&,
                             const RollStatisticsSettings&, const EngineCallHooks&) override {
    return {};
  }
  BwRollFitResult FitBwRollModel(const BwRollFitRequest&, const EngineCallHooks&) override { return {}; }
  AnchoredShapeResult CompileAnchoredShape(const AnchoredShapeRequest&, const EngineCallHooks&) override {
    return {};
  }
  RollFrameStat AnalyzeFrame(cv::Mat samples, const FilmAnalysisSettings&, const EngineCallHooks&,
                             double lift) override {
    if (throwInAnalysis) throw std::runtime_error("core_broke");
    RollFrameStat stat = frame;
    stat.samples = samples;
    stat.floorShift = lift;
    stat.transmittanceOffset = 9.0f;  // the operation sets its own
    return stat;
  }
  CorePerFrameFit FitPerFrameModel(const RollFrameStat&, const FilmAnalysisSettings&,
                                   const EngineCallHooks&) override {
    ++perFrameFits;
    return fit;
  }
  cv::Mat LightMask(const cv::Mat& density, const FilmAnalysisSettings&) override {
    return cv::Mat(density.size(), CV_8UC1, cv::Scalar(255));
  }

  RollFrameStat frame;
  CorePerFrameFit fit;
  bool throwInAnalysis = false;
  int perFrameFits = 0;
};

// Four points given in descending x.
CorePerFrameFit FourPointFit() {
  CorePerFrameFit fit;
  fit.ok = true;
  fit.model.dMin = {0.2, 0.4, 0.6};
  fit.model.densityOffset = {0.01, 0.02, 0.03};
  fit.model.kBase = {1.1, 1.0, 0.9};
  fit.model.anchor = 1.2;
  fit.floorShift = 0.05;
  fit.model.binCount = 4;
  fit.model.xs = {0.9, 0.5, 0.3, 0.1};
  fit.model.kr = {1.4, 1.3, 1.2, 1.1};
  fit.model.kb = {0.6, 0.7, 0.8, 0.9};
  return fit;
}

PerFrameFitRequest Request(std::uint32_t mode) {
  PerFrameFitRequest request;
  request.mode = mode;
  request.analysisImage = Ramp(128, 96, kBase, kGamma);
  request.transmittanceOffset = 0.002f;
  return request;
}

TEST(PerFrameModelOperation, InvalidAnalysisImageComesBeforeAnyCancellationTest) {
  EngineCallHooks stopAtCheckpoint;
  stopAtCheckpoint.mayContinue = [] { return false; };
  ScriptedPerFrameCore core;
  for (const std::uint32_t mode : {0u, 1u, 2u}) {
    for (const cv::Mat& image : {cv::Mat(), cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.5))}) {
      PerFrameFitRequest request = Request(mode);
      request.analysisImage = image;
      const PerFrameFitResult result = RunPerFrameModelOperation(request, core, stopAtCheckpoint);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.reason, "invalid_analysis_image") << mode;
      EXPECT_EQ(result.method, "none");
    }
  }
  EngineCallHooks cancelled;
  cancelled.isCancelled = [] { return true; };
  EXPECT_EQ(RunPerFrameModelOperation(Request(1), core, cancelled).reason, "cancelled");
  EXPECT_EQ(RunPerFrameModelOperation(Request(1), core, stopAtCheckpoint).reason, "cancelled");
}

TEST(PerFrameModelOperation, OtherModesSucceedWithTheDefaultResult) {
  ScriptedPerFrameCore core;
  const PerFrameFitResult result = RunPerFrameModelOperation(Request(2), core, {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(result.method, "none");
  EXPECT_TRUE(result.params.xs.empty());
  EXPECT_EQ(core.perFrameFits, 0);
}

TEST(PerFrameModelOperation, RollFrameStatistics) {
  ScriptedPerFrameCore core;
  core.frame.dMin = {0.3, 0.5, 0.7};
  const PerFrameFitResult result = RunPerFrameModelOperation(Request(0), core, {});
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(result.method, "cpu");
  EXPECT_EQ(result.frameStat.dMin[1], 0.5);
  EXPECT_EQ(result.frameStat.samples.type(), CV_64FC3);
  EXPECT_EQ(result.frameStat.samples.size(), cv::Size(128, 96));
  EXPECT_EQ(result.frameStat.transmittanceOffset, 0.002f);

  // The built-in core analyses the frame.
  CpuFilmFitBackend backend;
  const PerFrameFitResult analysed = backend.FitPerFrameModel(Request(0), {});
  EXPECT_TRUE(analysed.ok) << analysed.reason;
  EXPECT_EQ(analysed.method, "cpu");
  EXPECT_FALSE(analysed.frameStat.samples.empty());

  core.throwInAnalysis = true;
  EXPECT_EQ(RunPerFrameModelOperation(Request(0), core, {}).reason, "core_broke");
}

TEST(PerFrameModelOperation, CoreModelOrdersItsPointsAndFitsEndSlopes) {
  ScriptedPerFrameCore core;
  core.fit = FourPointFit();
  PerFrameFitRequest request = Request(1);
  request.settings.adx10Scale = 600.0f;
  const PerFrameFitResult result = RunPerFrameModelOperation(request, core, {});
  ASSERT_TRUE(result.ok) << result.reason;
  const PerFrameApplyParams& p = result.params;
  EXPECT_EQ(p.xs, (std::vector<float>{0.1f, 0.3f, 0.5f, 0.9f}));
  const std::vector<float> kr{1.21f, 1.32f, 1.43f, 1.54f};
  const std::vector<float> kb{0.81f, 0.72f, 0.63f, 0.54f};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.kr[i], kr[i], 1e-6f) << i;
    EXPECT_NEAR(p.kb[i], kb[i], 1e-6f) << i;
  }
  // Three-point least-squares slopes worked by hand.
  EXPECT_NEAR(p.slopeLoR, 0.55f, 1e-5f);
  EXPECT_NEAR(p.slopeHiR, 0.353571f, 1e-5f);
  EXPECT_NEAR(p.slopeLoB, -0.45f, 1e-5f);
  EXPECT_NEAR(p.slopeHiB, -0.289286f, 1e-5f);
  EXPECT_EQ(p.dMin, (std::array<float, 3>{0.2f, 0.4f, 0.6f}));
  EXPECT_EQ(p.neutralDensityOff, (std::array<float, 3>{0.01f, 0.02f, 0.03f}));
  EXPECT_EQ(p.anchor, 1.2f);
  EXPECT_EQ(p.floorShift, 0.05f);
  EXPECT_EQ(p.adx10Scale, 600.0f);
  EXPECT_EQ(p.transmittanceOffset, 0.002f);
  EXPECT_EQ(p.aePMin, 95.0f);
  EXPECT_EQ(p.aeGain, 1.0f);
  EXPECT_GT(p.grayAxisV1[17], 0.0f) << "the gray axis completes a core model";
  EXPECT_FALSE(IsFiniteFilmApplyParams(p.pairedDensityAdxV3));

  // Two points: all four slopes through both.
  core.fit.model.binCount = 2;
  core.fit.model.xs = {0.8, 0.2};
  core.fit.model.kr = {2.0, 1.0};
  core.fit.model.kb = {1.0, 3.0};
  const PerFrameApplyParams two = RunPerFrameModelOperation(request, core, {}).params;
  EXPECT_EQ(two.xs, (std::vector<float>{0.2f, 0.8f}));
  EXPECT_NEAR(two.slopeLoR, 1.1f / 0.6f, 1e-5f);
  EXPECT_NEAR(two.slopeHiR, 1.1f / 0.6f, 1e-5f);
  EXPECT_NEAR(two.slopeLoB, -3.0f, 1e-5f);
  EXPECT_NEAR(two.slopeHiB, -3.0f, 1e-5f);

  // No model from the core, or fewer than two points.
  core.fit.model.binCount = 1;
  const PerFrameFitResult one = RunPerFrameModelOperation(request, core, {});
  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.reason, "invalid_per_frame_model");
  EXPECT_EQ(one.method, "cpu");
  CpuFilmFitBackend builtIn;
  EXPECT_EQ(builtIn.FitPerFrameModel(request, {}).reason, "invalid_per_frame_model");
}

// A paired request: the frame with an unexposed border as its base image,
// the picture inside the gate as its working image.
PerFrameFitRequest PairedRequest() {
  const cv::Rect picture(32, 24, 256, 192);
  NegativeFrame frame(320, 240, kBase);
  frame.Fill(cv::Rect(0, 0, 320, 240), kBase, 0.005f, 4);
  frame.RampAcross(picture, {kBase[0] + 0.05f, kBase[1] + 0.05f, kBase[2] + 0.05f}, kGamma);
  PerFrameFitRequest request = Request(1);
  request.paired = 1;
  request.baseImage = frame.image();
  request.workingImage = frame.image()(picture).clone();
  request.gateMargins = {10.0f, 10.0f, 10.0f, 10.0f};
  return request;
}

TEST(PerFrameModelOperation, PairedModel) {
  ScriptedPerFrameCore core;
  core.fit = FourPointFit();
  const PerFrameFitRequest request = PairedRequest();
  const PerFrameFitResult result = RunPerFrameModelOperation(request, core, {});
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(core.perFrameFits, 0) << "no core fit on the paired path";
  EXPECT_EQ(result.method, "cpu");
  EXPECT_FALSE(result.nativeRefit);
  EXPECT_FALSE(result.neutralRegions);
  const PerFrameApplyParams& p = result.params;
  EXPECT_TRUE(IsFiniteFilmApplyParams(p.pairedDensityAdxV3));
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(p.dMin[c], kBase[c], 0.01f) << c;
  EXPECT_EQ(p.xs, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(p.kr, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(p.kb, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(p.transmittanceOffset, 0.002f);
  EXPECT_EQ(p.grayAxisV1, GrayAxisParams{});
  EXPECT_NE(p.aeGain, 1.0f) << "the scene exposure was measured";

  // With a companion capture the block is refitted on it.
  PerFrameFitRequest withCompanion = request;
  NegativeFrame companionBase(320, 240, {0.1f, 0.2f, 0.3f});
  companionBase.Fill(cv::Rect(0, 0, 320, 240), {0.1f, 0.2f, 0.3f}, 0.005f, 6);
  companionBase.RampAcross(cv::Rect(32, 24, 256, 192), {0.15f, 0.25f, 0.35f}, {0.8f, 0.8f, 0.8f});
  withCompanion.companionBaseImage = companionBase.image();
  withCompanion.companionImage = companionBase.image()(cv::Rect(32, 24, 256, 192)).clone();
  const PerFrameFitResult refit = RunPerFrameModelOperation(withCompanion, core, {});
  ASSERT_TRUE(refit.ok) << refit.reason;
  EXPECT_TRUE(refit.nativeRefit);
}

// The paired request with a companion capture and its own film base.
PerFrameFitRequest PairedRequestWithCompanion() {
  PerFrameFitRequest request = PairedRequest();
  NegativeFrame companionBase(320, 240, {0.1f, 0.2f, 0.3f});
  companionBase.Fill(cv::Rect(0, 0, 320, 240), {0.1f, 0.2f, 0.3f}, 0.005f, 6);
  companionBase.RampAcross(cv::Rect(32, 24, 256, 192), {0.15f, 0.25f, 0.35f}, {0.8f, 0.8f, 0.8f});
  request.companionBaseImage = companionBase.image();
  request.companionImage = companionBase.image()(cv::Rect(32, 24, 256, 192)).clone();
  return request;
}

TEST(PerFrameModelOperation, NeutralRegionsRunOnlyWithARefitCompanionAndADisplay) {
  ScriptedPerFrameCore core;
  const auto run = [&](const PerFrameFitRequest& request, bool& timed) {
    timed = false;
    EngineCallHooks hooks;
    hooks.onStageTimed = [&](const char* stage, int, double) {
      timed = timed || std::string(stage) == "native_neutral_regions";
    };
    return RunPerFrameModelOperation(request, core, hooks);
  };
  bool timed = false;
  PerFrameFitRequest request = PairedRequestWithCompanion();
  request.displayConfig = std::string(kEmbeddedOcioConfigPath);
  PerFrameFitResult result = run(request, timed);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_TRUE(result.nativeRefit);
  EXPECT_TRUE(timed);

  PerFrameFitRequest noDisplay = PairedRequestWithCompanion();
  PerFrameFitRequest noCompanionBase = request;
  noCompanionBase.companionBaseImage = cv::Mat();
  for (const PerFrameFitRequest& skipped : {noDisplay, noCompanionBase}) {
    result = run(skipped, timed);
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_FALSE(timed);
    EXPECT_FALSE(result.neutralRegions);
  }
  EXPECT_TRUE(run(noDisplay, timed).nativeRefit);
  EXPECT_FALSE(run(noCompanionBase, timed).nativeRefit);

  // A configuration that cannot be loaded loses only the refinement.
  PerFrameFitRequest missing = request;
  missing.displayConfig = "/nonexistent/config.ocio";
  result = run(missing, timed);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_TRUE(result.nativeRefit);
  EXPECT_FALSE(result.neutralRegions);
  EXPECT_TRUE(IsFiniteFilmApplyParams(result.params.pairedDensityAdxV3));
  for (std::size_t i = paired_index::kNeutralCorrection; i < paired_index::kOffsetNeutralCorrection + 4; ++i) {
    EXPECT_EQ(result.params.pairedDensityAdxV3[i], 0.0f) << i;
  }
  EXPECT_EQ(result.params.aeGain, run(noDisplay, timed).params.aeGain);
}

TEST(PerFrameModelOperation, PairedRequestsThatFallBackToTheCore) {
  ScriptedPerFrameCore core;
  core.fit = FourPointFit();
  PerFrameFitRequest noBase = PairedRequest();
  noBase.baseImage = cv::Mat();
  PerFrameFitRequest flat = PairedRequest();
  flat.workingImage = NegativeFrame(256, 192, kBase).image();  // span 0
  for (const PerFrameFitRequest& request : {noBase, flat}) {
    const int before = core.perFrameFits;
    const PerFrameFitResult result = RunPerFrameModelOperation(request, core, {});
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(core.perFrameFits, before + 1);
    EXPECT_EQ(result.params.xs.size(), 4u);
    EXPECT_FALSE(IsFiniteFilmApplyParams(result.params.pairedDensityAdxV3));
  }
}

TEST(PerFrameModelOperation, WithoutAWorkingBaseDMinIsTheDensityAtTheBaseLevel) {
  ScriptedPerFrameCore core;
  PerFrameFitRequest request = PairedRequest();
  // Busy film all round has no clean base, and an unusable gate leaves no
  // strips to measure.
  NegativeFrame busy(320, 240, kBase);
  busy.Busy(cv::Rect(0, 0, 320, 240), {0.3f, 0.5f, 0.7f}, {0.8f, 0.8f, 0.8f});
  request.baseImage = busy.image();
  request.gateMargins = {-1.0f, 10.0f, 10.0f, 10.0f};
  const PerFrameFitResult result = RunPerFrameModelOperation(request, core, {});
  ASSERT_TRUE(result.ok) << result.reason;
  const PairedDensityAdxParams& b = result.params.pairedDensityAdxV3;
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(result.params.dMin[c], b[c] + b[3 + c] * b[paired_index::kBaseLevel]) << c;
  }
}

TEST(PerFrameModelOperation, CancellationInAnyStageGivesTheDefaultResult) {
  ScriptedPerFrameCore core;
  core.fit = FourPointFit();
  PerFrameFitRequest unpaired = PairedRequest();
  unpaired.paired = 0;
  PerFrameFitRequest withNeutralRegions = PairedRequestWithCompanion();
  withNeutralRegions.displayConfig = std::string(kEmbeddedOcioConfigPath);
  for (const PerFrameFitRequest& request : {PairedRequest(), unpaired, withNeutralRegions}) {
    std::atomic<int> calls{0};
    EngineCallHooks counting;
    counting.isCancelled = [&] {
      ++calls;
      return false;
    };
    ASSERT_TRUE(RunPerFrameModelOperation(request, core, counting).ok);
    const int total = calls;
    ASSERT_GT(total, 4);
    for (int stopAt = 1; stopAt <= total; stopAt += std::max(1, total / 40)) {
      std::atomic<int> seen{0};
      EngineCallHooks hooks;
      hooks.isCancelled = [&] { return ++seen >= stopAt; };
      const PerFrameFitResult result = RunPerFrameModelOperation(request, core, hooks);
      EXPECT_FALSE(result.ok) << stopAt;
      EXPECT_EQ(result.reason, "cancelled") << stopAt;
      EXPECT_EQ(result.method, "none") << stopAt;
      EXPECT_FALSE(result.nativeRefit) << stopAt;
      EXPECT_TRUE(result.params.xs.empty()) << stopAt;
    }
  }
}

}  // namespace
}  // namespace vell
