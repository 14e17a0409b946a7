#include "engine/film/fit/film_fit_backend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vell {
namespace {

// What the scripted core does in its roll and black-and-white fits.
enum class Script { kValid, kInvalidNoStatus, kInvalidWithStatus, kThrowEmptyMessage, kThrowMessage, kThrowInt,
                    kCancel };

struct NotAStdException {};

class ScriptedCore final : public FilmFittingCore {
 public:
  explicit ScriptedCore(Script script) : script_(script) {}

  RollFilmModel FitRollModel(const RollFitRequest& request, const std::vector<std::int32_t>& frames,
                             const FilmAnalysisSettings&, const RollStatisticsSettings&,
                             const EngineCallHooks&) override {
    ++calls;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      lastFrames = frames;
    }
    Act();
    RollFilmModel model;
    model.valid = script_ == Script::kValid;
    if (script_ == Script::kInvalidWithStatus) model.versionText = "too_few_frames";
    // The model tells which frames it saw, so concurrent fits can be told apart.
    model.globalDMin = {static_cast<double>(request.frames.size()), static_cast<double>(frames.size()), 0.0};
    return model;
  }

  BwRollFitResult FitBwRollModel(const BwRollFitRequest&, const EngineCallHooks&) override {
    ++calls;
    Act();
    BwRollFitResult result;
    result.ok = script_ == Script::kValid;
    result.method = "cpu";
    return result;
  }

  AnchoredShapeResult CompileAnchoredShape(const AnchoredShapeRequest&, const EngineCallHooks&) override {
    return {};
  }

  RollFrameStat AnalyzeFrame(cv::Mat, const FilmAnalysisSettings&, const EngineCallHooks&, double) override {
    return {};
  }
  CorePerFrameFit FitPerFrameModel(const RollFrameStat&, const FilmAnalysisSettings&,
                                   const EngineCallHooks&) override {
    return {};
  }
  cv::Mat LightMask(const cv::Mat& density, const FilmAnalysisSettings&) override {
    return cv::Mat(density.size(), CV_8UC1, cv::Scalar(255));
  }

  std::atomic<int> calls{0};
  std::vector<std::int32_t> lastFrames;

 private:
  void Act() const {
    switch (script_) {
      case Script::kThrowEmptyMessage: throw std::runtime_error("");
      case Script::kThrowMessage: throw std::runtime_error("core_broke");
      case Script::kThrowInt: throw NotAStdException{};
      case Script::kCancel: throw FilmFitCancelled();
      default: break;
    }
  }

  Script script_;
  std::mutex mutex_;
};

RollFitRequest TwoFrameRequest() {
  RollFitRequest request;
  request.frames.resize(2);
  request.selectedFrames = {1};
  return request;
}

EngineCallHooks CancelledHooks() {
  EngineCallHooks hooks;
  hooks.isCancelled = [] { return true; };
  return hooks;
}

TEST(FilmFitBackend, RollFitMapsEveryCoreOutcomeToItsReason) {
  struct Case {
    Script script;
    bool ok;
    const char* reason;
    const char* method;
  };
  const Case cases[] = {
      {Script::kValid, true, "", "cpu"},
      {Script::kInvalidNoStatus, false, "invalid_roll_model", "cpu"},
      {Script::kInvalidWithStatus, false, "too_few_frames", "cpu"},
      {Script::kThrowEmptyMessage, false, "fit_exception", "none"},
      {Script::kThrowMessage, false, "core_broke", "none"},
      {Script::kThrowInt, false, "fit_exception", "none"},
      {Script::kCancel, false, "cancelled", "none"},
  };
  for (const Case& c : cases) {
    CpuFilmFitBackend backend(std::make_shared<ScriptedCore>(c.script));
    const FilmFitResult result = backend.FitRollModel(TwoFrameRequest(), EngineCallHooks{});
    EXPECT_EQ(result.ok, c.ok) << static_cast<int>(c.script);
    EXPECT_EQ(result.reason, c.reason) << static_cast<int>(c.script);
    EXPECT_EQ(result.method, c.method) << static_cast<int>(c.script);
    EXPECT_EQ(result.detector, "none");
  }
}

TEST(FilmFitBackend, RollFitHandsTheSelectionOnlyWhenRestricted) {
  auto core = std::make_shared<ScriptedCore>(Script::kValid);
  CpuFilmFitBackend backend(core);
  RollFitRequest request = TwoFrameRequest();
  backend.FitRollModel(request, EngineCallHooks{});
  EXPECT_TRUE(core->lastFrames.empty());
  request.restrictToSelection = 1;
  backend.FitRollModel(request, EngineCallHooks{});
  EXPECT_EQ(core->lastFrames, std::vector<std::int32_t>{1});
}

TEST(FilmFitBackend, CancellationBeforeTheStartCallsNothing) {
  auto core = std::make_shared<ScriptedCore>(Script::kValid);
  int referenceCalls = 0;
  int anchorCalls = 0;
  CpuFilmFitBackend backend(
      core,
      [&](const NeutralReferenceRequest&, const EngineCallHooks&) {
        ++referenceCalls;
        return FilmFitResult{};
      },
      [&](const AnchorFitRequest&, const EngineCallHooks& hooks) {
        ++anchorCalls;
        ThrowIfFitCancelled(hooks);
        return FilmFitResult{};
      });
  const EngineCallHooks hooks = CancelledHooks();

  const FilmFitResult roll = backend.FitRollModel(TwoFrameRequest(), hooks);
  NeutralReferenceRequest reference;
  reference.checkerModel = "classic24";
  const FilmFitResult neutral = backend.FitNeutralReference(reference, hooks);
  const FilmFitResult anchor = backend.FitDualAnchorModel(AnchorFitRequest{}, hooks);
  for (const FilmFitResult* result : {&roll, &neutral, &anchor}) {
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->reason, "cancelled");
    EXPECT_EQ(result->method, "none");
    EXPECT_EQ(result->detector, "none");
  }
  EXPECT_EQ(core->calls, 0);
  EXPECT_EQ(referenceCalls, 0);

  // A checkpoint that refuses to go on cancels as well.
  EngineCallHooks refused;
  refused.mayContinue = [] { return false; };
  EXPECT_EQ(backend.FitRollModel(TwoFrameRequest(), refused).reason, "cancelled");
  EXPECT_EQ(backend.FitBwRollModel(BwRollFitRequest{}, refused).reason, "");  // the scripted core ignores hooks
  EXPECT_EQ(core->calls, 1);
}

TEST(FilmFitBackend, NeutralReferenceNeedsAPlacementOrAChecker) {
  int calls = 0;
  FilmFitResult fitted;
  fitted.model.valid = true;
  fitted.acceptedRows = 42;
  fitted.shapeResidualP95 = 0.5;
  fitted.diagnosticValues = {1.0, 2.0};
  CpuFilmFitBackend backend(nullptr, [&](const NeutralReferenceRequest&, const EngineCallHooks&) {
    ++calls;
    return fitted;
  });

  NeutralReferenceRequest request;
  request.chartPlacements.resize(2);  // neither usable
  FilmFitResult result = backend.FitNeutralReference(request, EngineCallHooks{});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "colour_checker_model_required");
  EXPECT_EQ(result.method, "cpu_neutral_reference_v2");
  EXPECT_EQ(result.detector, "native_chart_locator+classic24_geometry");
  EXPECT_EQ(calls, 0);

  request.chartPlacements[1].usable = 1;
  result = backend.FitNeutralReference(request, EngineCallHooks{});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(result.acceptedRows, 42);
  EXPECT_EQ(result.shapeResidualP95, 0.5);
  EXPECT_EQ(result.diagnosticValues, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(calls, 1);

  // Until the reference fit arrives the built-in one says so.
  CpuFilmFitBackend plain;
  request.checkerModel = "classic24";
  result = plain.FitNeutralReference(request, EngineCallHooks{});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "neutral_reference_unavailable");
}

TEST(FilmFitBackend, ReferenceAndDualAnchorExceptionsBecomeTheirReasons) {
  struct Case {
    int kind;  // 0 empty message, 1 message, 2 not a std::exception, 3 cancellation
    const char* reference;
    const char* anchor;
  };
  const Case cases[] = {{0, "fit_exception", "fit_exception"},
                        {1, "broke", "broke"},
                        {2, "neutral_reference_exception", "dual_anchor_exception"},
                        {3, "cancelled", "cancelled"}};
  for (const Case& c : cases) {
    auto thrower = [kind = c.kind]() {
      if (kind == 0) throw std::runtime_error("");
      if (kind == 1) throw std::runtime_error("broke");
      if (kind == 2) throw NotAStdException{};
      throw FilmFitCancelled();
    };
    CpuFilmFitBackend backend(
        nullptr,
        [&](const NeutralReferenceRequest&, const EngineCallHooks&) -> FilmFitResult { thrower(); return {}; },
        [&](const AnchorFitRequest&, const EngineCallHooks&) -> FilmFitResult { thrower(); return {}; });
    NeutralReferenceRequest request;
    request.checkerModel = "classic24";
    const FilmFitResult reference = backend.FitNeutralReference(request, EngineCallHooks{});
    EXPECT_EQ(reference.reason, c.reference) << c.kind;
    EXPECT_FALSE(reference.ok);
    // A cancellation resets the tags; other failures keep them.
    EXPECT_EQ(reference.method, c.kind == 3 ? "none" : "cpu_neutral_reference_v2") << c.kind;
    const FilmFitResult anchor = backend.FitDualAnchorModel(AnchorFitRequest{}, EngineCallHooks{});
    EXPECT_EQ(anchor.reason, c.anchor) << c.kind;
    EXPECT_EQ(anchor.method, "none");
  }
}

TEST(FilmFitBackend, BlackAndWhiteFitAndTheEmptySlotsNeverThrow) {
  EXPECT_EQ(CpuFilmFitBackend(std::make_shared<ScriptedCore>(Script::kThrowInt))
                .FitBwRollModel(BwRollFitRequest{}, EngineCallHooks{}).reason,
            "fit_exception");
  EXPECT_EQ(CpuFilmFitBackend(std::make_shared<ScriptedCore>(Script::kCancel))
                .FitBwRollModel(BwRollFitRequest{}, EngineCallHooks{}).reason,
            "cancelled");
  EXPECT_TRUE(CpuFilmFitBackend(std::make_shared<ScriptedCore>(Script::kValid))
                  .FitBwRollModel(BwRollFitRequest{}, EngineCallHooks{}).ok);

  std::unique_ptr<FilmFitBackend> backend = std::make_unique<CpuFilmFitBackend>();
  EXPECT_EQ(backend->FitRollModel(TwoFrameRequest(), EngineCallHooks{}).reason, "no_usable_frames");
  EXPECT_EQ(backend->FitBwRollModel(BwRollFitRequest{}, EngineCallHooks{}).reason, "fitting_core_unavailable");
  EXPECT_FALSE(backend->FitPerFrameModel(PerFrameFitRequest{}, EngineCallHooks{}).ok);
  EXPECT_FALSE(backend->FitDualAnchorModel(AnchorFitRequest{}, EngineCallHooks{}).ok);
  EXPECT_FALSE(backend->FitSpectralResponse(SpectralResponseFitRequest{}).ok);
  EXPECT_FALSE(backend->BuildFrozenSpectralLut(FrozenSpectralLutRequest{}, FrozenSpectralLutCallbacks{}).ok);
}

TEST(FilmFitBackend, ConcurrentFitsOnOneBackendMatchSerialOnes) {
  CpuFilmFitBackend backend(std::make_shared<ScriptedCore>(Script::kValid));
  constexpr int kThreads = 8;
  constexpr int kFits = 50;
  auto requestFor = [](int i) {
    RollFitRequest request;
    request.frames.resize(static_cast<std::size_t>(1 + i % 5));
    request.selectedFrames.resize(static_cast<std::size_t>(i % 3));
    request.restrictToSelection = static_cast<std::uint8_t>(i % 2);
    return request;
  };
  std::vector<FilmFitResult> serial;
  for (int i = 0; i < kThreads * kFits; ++i) serial.push_back(backend.FitRollModel(requestFor(i), EngineCallHooks{}));

  std::vector<FilmFitResult> parallel(serial.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kFits; ++k) {
        const int i = t * kFits + k;
        parallel[static_cast<std::size_t>(i)] = backend.FitRollModel(requestFor(i), EngineCallHooks{});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(parallel[i].ok, serial[i].ok);
    EXPECT_EQ(parallel[i].reason, serial[i].reason);
    EXPECT_EQ(parallel[i].model.globalDMin, serial[i].model.globalDMin) << i;
  }
}

}  // namespace
}  // namespace vell
