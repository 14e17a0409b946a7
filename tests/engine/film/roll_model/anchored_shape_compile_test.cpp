#include "engine/film/roll_model/anchored_shape_compile.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vell {
namespace {

// A core whose anchored-shape compile answers what the test scripts.
class ShapeCore final : public FilmFittingCore {
 public:
  enum class Act { kRefine, kCancel, kThrow };
  explicit ShapeCore(Act act) : act_(act) {}

  RollFilmModel FitRollModel(const RollFitRequest&, const std::vector<std::int32_t>&, const FilmAnalysisSettings&,
                             const RollStatisticsSettings&, const EngineCallHooks&) override {
    return {};
  }
  BwRollFitResult FitBwRollModel(const BwRollFitRequest&, const EngineCallHooks&) override { return {}; }
  RollFrameStat AnalyzeFrame(cv::Mat, const FilmAnalysisSettings&, const EngineCallHooks&, double) override {
    return {};
  }
  CorePerFrameFit FitPerFrameModel(const RollFrameStat&, const FilmAnalysisSettings&,
                                   const EngineCallHooks&) override {
    return {};
  }
  cv::Mat LightMask(const cv::Mat&, const FilmAnalysisSettings&) override { return {}; }
  AnchoredShapeResult CompileAnchoredShape(const AnchoredShapeRequest& request, const EngineCallHooks&) override {
    ++calls;
    if (act_ == Act::kCancel) throw FilmFitCancelled();
    if (act_ == Act::kThrow) throw std::runtime_error("core_broke");
    AnchoredShapeResult result;
    result.ok = true;
    result.refined = true;
    result.reason = "core_reason";
    result.method = "cpu_anchored_shape_v4";
    result.regions = 7;
    result.frames = static_cast<std::int32_t>(request.frames.size());
    result.model = request.baseline;
    result.model.globalDMin[0] += 1.0;
    return result;
  }

  int calls = 0;

 private:
  Act act_;
};

AnchoredShapeRequest Request() {
  AnchoredShapeRequest request;
  request.frames.resize(3);
  request.baseline.valid = true;
  request.baseline.globalDMin = {0.1, 0.2, 0.3};
  request.baseline.profiles.resize(3);
  request.baseline.curve.responseModelVersion = 5;
  return request;
}

void ExpectCancelledResult(const AnchoredShapeResult& result) {
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.refined);
  EXPECT_EQ(result.reason, "cancelled");
  EXPECT_EQ(result.method, "cpu_anchored_shape_v4");
  EXPECT_EQ(result.regions, 0);
  EXPECT_EQ(result.frames, 0);
  EXPECT_FALSE(result.model.valid);
  EXPECT_EQ(result.model.globalDMin, (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_TRUE(result.model.profiles.empty());
  EXPECT_EQ(result.model.curve.responseModelVersion, 1u);
  EXPECT_EQ(result.model.curve.exposureAxisHigh, 1.0f);
}

TEST(AnchoredShapeCompile, TheCoreResultComesBackUnchanged) {
  auto core = std::make_shared<ShapeCore>(ShapeCore::Act::kRefine);
  const AnchoredShapeResult result = CompileAnchoredShape(Request(), {}, core);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.refined);
  EXPECT_EQ(result.reason, "core_reason");
  EXPECT_EQ(result.regions, 7);
  EXPECT_EQ(result.frames, 3);
  EXPECT_EQ(result.model.globalDMin[0], 1.1);
}

TEST(AnchoredShapeCompile, CancellationBeforeOrInsideTheCoreIsTheCancelledResult) {
  EngineCallHooks cancelled;
  cancelled.isCancelled = [] { return true; };
  auto core = std::make_shared<ShapeCore>(ShapeCore::Act::kRefine);
  ExpectCancelledResult(CompileAnchoredShape(Request(), cancelled, core));
  EXPECT_EQ(core->calls, 0);
  EngineCallHooks refused;
  refused.mayContinue = [] { return false; };
  ExpectCancelledResult(CompileAnchoredShape(Request(), refused, core));

  ExpectCancelledResult(CompileAnchoredShape(Request(), {}, std::make_shared<ShapeCore>(ShapeCore::Act::kCancel)));
  // Anything else is the caller's.
  EXPECT_THROW(CompileAnchoredShape(Request(), {}, std::make_shared<ShapeCore>(ShapeCore::Act::kThrow)),
               std::runtime_error);
}

TEST(AnchoredShapeCompile, TheBuiltInCoreKeepsTheBaseline) {
  const AnchoredShapeRequest request = Request();
  const AnchoredShapeResult result = CompileAnchoredShape(request, {});
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.refined);
  EXPECT_EQ(result.reason, "fitting_core_unavailable");
  EXPECT_EQ(result.method, "cpu_anchored_shape_v4");
  EXPECT_EQ(result.regions, 0);
  EXPECT_EQ(result.frames, 0);
  EXPECT_TRUE(result.model.valid);
  EXPECT_EQ(result.model.globalDMin, request.baseline.globalDMin);
  EXPECT_EQ(result.model.profiles.size(), 3u);
  EXPECT_EQ(result.model.curve.responseModelVersion, 5u);

  AnchoredShapeRequest invalid = Request();
  invalid.baseline.valid = false;
  EXPECT_FALSE(CompileAnchoredShape(invalid, {}).ok);
}

}  // namespace
}  // namespace vell
