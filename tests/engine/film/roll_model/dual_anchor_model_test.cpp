#include "engine/film/roll_model/dual_anchor_model.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/fit/film_fit_backend.h"

namespace vell {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A frame of `blockRows` x `blockCols` uniform 6 x 6 blocks, block b holding
// base + heights[b] in every channel's own base, followed by a strip of two
// columns at the bare base: the strip lies outside every whole block, so it
// sets the roll's base density without taking part in the block scan.
RollFrameStat BlockFrame(int blockRows, int blockCols, const cv::Vec3d& base, const std::vector<cv::Vec3d>& heights) {
  RollFrameStat frame;
  frame.samples.create(blockRows * 6, blockCols * 6 + 2, CV_64FC3);
  frame.samples.setTo(cv::Scalar(base[0], base[1], base[2]));
  for (int b = 0; b < blockRows * blockCols; ++b) {
    const cv::Rect block((b % blockCols) * 6, (b / blockCols) * 6, 6, 6);
    const cv::Vec3d v = base + heights[static_cast<std::size_t>(b)];
    frame.samples(block).setTo(cv::Scalar(v[0], v[1], v[2]));
  }
  return frame;
}

// Base density = each frame's smallest admitted value, median over frames.
AnchorFitRequest Request(std::vector<RollFrameStat> frames) {
  AnchorFitRequest request;
  request.frames = std::move(frames);
  request.statistics.tailPercentile = 0.0;
  request.statistics.framePercentile = 0.0;
  return request;
}

void ExpectCurve(const std::vector<float>& x, const std::vector<float>& d, float j, float extent) {
  ASSERT_EQ(x.size(), 2u);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_NEAR(x[1], j, 1e-5f);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_NEAR(d[1], extent, 1e-5f);
}

void ExpectFailedWith(const FilmFitResult& result, const char* reason) {
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, reason);
  EXPECT_EQ(result.method, "cpu_dual_anchor_v3");
  EXPECT_EQ(result.detector, "none");
  EXPECT_FALSE(result.model.valid);
  EXPECT_TRUE(result.model.profiles.empty());
  EXPECT_EQ(result.model.curve.responseModelVersion, 1u);
  EXPECT_EQ(result.model.curve.exposureAxisHigh, 1.0f);
  EXPECT_TRUE(result.model.curve.xR.empty());
}

TEST(DualAnchorModel, ExtentsOneFourSixteenShareTheExposureSpanFour) {
  // Four equal blocks 1, 4 and 16 above a base of 0.5: every block is
  // bright, E = (1, 4, 16) and J = (1 * 4 * 16)^(1/3) = 4.
  const cv::Vec3d base(0.5, 0.5, 0.5);
  const std::vector<cv::Vec3d> heights(4, cv::Vec3d(1.0, 4.0, 16.0));
  const FilmFitResult result = BuildDualAnchorModel(Request({BlockFrame(2, 2, base, heights)}), {});
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(result.method, "cpu_dual_anchor_v3");
  EXPECT_EQ(result.detector, "none");
  const RollFilmModel& model = result.model;
  EXPECT_TRUE(model.valid);
  EXPECT_EQ(model.globalDMin, (std::array<double, 3>{0.5, 0.5, 0.5}));
  const DensityResponseCurve& curve = model.curve;
  EXPECT_EQ(curve.responseModelVersion, 3u);
  EXPECT_EQ(curve.dMin, model.globalDMin);
  ExpectCurve(curve.xR, curve.densityR, 4.0f, 1.0f);
  ExpectCurve(curve.xG, curve.densityG, 4.0f, 4.0f);
  ExpectCurve(curve.xB, curve.densityB, 4.0f, 16.0f);
  EXPECT_EQ(curve.exposureAxisLow, 0.0f);
  EXPECT_NEAR(curve.exposureAxisHigh, 4.0f, 1e-5f);
  EXPECT_EQ(curve.trainCount, 1u);
  EXPECT_EQ(curve.principalAxis, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(curve.transmittanceOffset, 0.0f);
  EXPECT_TRUE(model.frameCurvesV1.empty());
  EXPECT_TRUE(model.versionText.empty());
  ASSERT_EQ(model.profiles.size(), 1u);
  EXPECT_EQ(model.profiles[0].brightCount, 4u);
  EXPECT_EQ(model.profiles[0].kRegGref, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(model.profiles[0].anchorReg, 1.0f);
}

TEST(DualAnchorModel, BlockScanRules) {
  const cv::Vec3d zero(0.0, 0.0, 0.0);
  // 6 x 11: one whole block; the 5 columns left over are not a block.
  EXPECT_FALSE(FindBrightAnchor(cv::Mat(6, 11, CV_64FC3, cv::Scalar::all(1.0)), {0, 0, 0}, {}));
  // Fewer than 6 rows, or only 3 valid blocks.
  EXPECT_FALSE(FindBrightAnchor(cv::Mat(5, 60, CV_64FC3, cv::Scalar::all(1.0)), {0, 0, 0}, {}));
  EXPECT_FALSE(FindBrightAnchor(cv::Mat(6, 23, CV_64FC3, cv::Scalar::all(1.0)), {0, 0, 0}, {}));
  EXPECT_FALSE(FindBrightAnchor(cv::Mat(12, 12, CV_32FC3, cv::Scalar::all(1.0)), {0, 0, 0}, {}));

  // A block's median interpolates between its two middle values: half of
  // each block 1, half 2 gives 1.5.
  cv::Mat halves(12, 12, CV_64FC3, cv::Scalar::all(1.0));
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; x += 2) halves.at<cv::Vec3d>(y, x) = cv::Vec3d(2.0, 2.0, 2.0);
  }
  std::optional<BrightAnchor> anchor = FindBrightAnchor(halves, {0, 0, 0}, {});
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->brightCount, 4u);
  EXPECT_EQ(anchor->density, (std::array<double, 3>{1.5, 1.5, 1.5}));

  // Heights 1, 1, 1, 1, 2 and a higher block with one NaN. Without it the
  // 0.97 value of the heights is 1 + 0.88 (2 - 1) = 1.88, so only the block
  // of height 2 is bright; the NaN costs its own block and no other.
  RollFrameStat frame = BlockFrame(2, 3, zero,
                                   {cv::Vec3d(9, 9, 9), cv::Vec3d(1, 1, 1), cv::Vec3d(1, 1, 1), cv::Vec3d(1, 1, 1),
                                    cv::Vec3d(1, 1, 1), cv::Vec3d(2, 2.5, 3)});
  frame.samples.at<cv::Vec3d>(2, 3)[1] = kNaN;
  anchor = FindBrightAnchor(frame.samples, {0, 0, 0}, {});
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->brightCount, 1u);
  EXPECT_EQ(anchor->density, (std::array<double, 3>{2.0, 2.5, 3.0}));

  // The joint height is the least channel's height above the base: red
  // decides here, although blue is much denser.
  frame = BlockFrame(2, 2, zero,
                     {cv::Vec3d(1, 5, 9), cv::Vec3d(2, 2, 2), cv::Vec3d(1.5, 1.5, 1.5), cv::Vec3d(1, 1, 1)});
  anchor = FindBrightAnchor(frame.samples, {0, 0, 0}, {});
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->brightCount, 1u);
  EXPECT_EQ(anchor->density, (std::array<double, 3>{2.0, 2.0, 2.0}));
}

TEST(DualAnchorModel, FailuresKeepTheDefaultModel) {
  const cv::Vec3d base(0.5, 0.5, 0.5);
  const std::vector<cv::Vec3d> heights(4, cv::Vec3d(1.0, 1.0, 1.0));
  RollFrameStat tooSmall;
  tooSmall.samples = cv::Mat(6, 11, CV_64FC3, cv::Scalar::all(1.0));
  ExpectFailedWith(BuildDualAnchorModel(Request({tooSmall}), {}), "insufficient_joint_density_extent");
  ExpectFailedWith(BuildDualAnchorModel(Request({}), {}), "insufficient_joint_density_extent");

  AnchorFitRequest restricted = Request({BlockFrame(2, 2, base, heights)});
  restricted.restrictToSelection = true;
  ExpectFailedWith(BuildDualAnchorModel(restricted, {}), "insufficient_joint_density_extent");

  for (const auto& [tail, frame] : std::vector<std::pair<double, double>>{
           {kNaN, 50}, {-0.1, 50}, {100.5, 50}, {5, kNaN}, {5, 101}, {5, std::numeric_limits<double>::infinity()}}) {
    AnchorFitRequest request = Request({BlockFrame(2, 2, base, heights)});
    request.statistics.tailPercentile = tail;
    request.statistics.framePercentile = frame;
    ExpectFailedWith(BuildDualAnchorModel(request, {}), "invalid_dmin_percentile");
  }
  // The limits themselves are valid.
  AnchorFitRequest limits = Request({BlockFrame(2, 2, base, heights)});
  limits.statistics.tailPercentile = 100.0;
  EXPECT_TRUE(BuildDualAnchorModel(limits, {}).ok);

  // A frame that is not CV_64FC3 or whose floor shift is not finite takes no part.
  RollFrameStat wrongType;
  wrongType.samples = cv::Mat(12, 12, CV_32FC3, cv::Scalar::all(2.0));
  RollFrameStat badShift = BlockFrame(2, 2, base, heights);
  badShift.floorShift = kNaN;
  ExpectFailedWith(BuildDualAnchorModel(Request({wrongType, badShift}), {}), "insufficient_joint_density_extent");

  // A base density beyond the float range.
  ExpectFailedWith(BuildDualAnchorModel(Request({BlockFrame(2, 2, cv::Vec3d(0, 1e39, 0), heights)}), {}),
                   "insufficient_joint_density_extent");
}

TEST(DualAnchorModel, DegenerateExtentFailsUnlessAccepted) {
  // Green's bright anchor equals its base.
  const std::vector<cv::Vec3d> heights(4, cv::Vec3d(1.0, 0.0, 4.0));
  AnchorFitRequest request = Request({BlockFrame(2, 2, cv::Vec3d(0.5, 0.5, 0.5), heights)});
  ExpectFailedWith(BuildDualAnchorModel(request, {}), "insufficient_joint_density_extent");

  request.acceptDegenerateExtent = true;
  const FilmFitResult result = BuildDualAnchorModel(request, {});
  ASSERT_TRUE(result.ok) << result.reason;
  const float j = static_cast<float>(std::cbrt(4.0));  // extents 1, 1 (replaced) and 4
  ExpectCurve(result.model.curve.xR, result.model.curve.densityR, j, 1.0f);
  ExpectCurve(result.model.curve.xG, result.model.curve.densityG, j, 1.0f);
  ExpectCurve(result.model.curve.xB, result.model.curve.densityB, j, 4.0f);

  // A bright anchor below the base is degenerate too. With both percentiles
  // at 100 the base is each channel's largest value: green's strip at 2
  // lies above the blocks at 1.5, so E = (0, -0.5, 0).
  RollFrameStat frame = BlockFrame(2, 2, cv::Vec3d(0.5, 0.5, 0.5), std::vector<cv::Vec3d>(4, cv::Vec3d(1, 1, 1)));
  frame.samples.colRange(12, 14).setTo(cv::Scalar(0.5, 2.0, 0.5));
  request = Request({frame});
  request.statistics.tailPercentile = 100.0;
  request.statistics.framePercentile = 100.0;
  ExpectFailedWith(BuildDualAnchorModel(request, {}), "insufficient_joint_density_extent");
  request.acceptDegenerateExtent = true;
  const FilmFitResult unit = BuildDualAnchorModel(request, {});
  ASSERT_TRUE(unit.ok) << unit.reason;
  EXPECT_EQ(unit.model.globalDMin, (std::array<double, 3>{1.5, 2.0, 1.5}));
  ExpectCurve(unit.model.curve.xG, unit.model.curve.densityG, 1.0f, 1.0f);
}

TEST(DualAnchorModel, ProfilesCoverEveryFrameAndTheMedianOverFrames) {
  const cv::Vec3d base(0.5, 0.5, 0.5);
  std::vector<RollFrameStat> frames = {
      BlockFrame(2, 2, base, std::vector<cv::Vec3d>(4, cv::Vec3d(1, 1, 1))),
      BlockFrame(2, 2, base, std::vector<cv::Vec3d>(4, cv::Vec3d(2, 3, 4))),
      BlockFrame(1, 2, base, std::vector<cv::Vec3d>(2, cv::Vec3d(8, 8, 8))),  // too few blocks
      BlockFrame(2, 3, base, std::vector<cv::Vec3d>(6, cv::Vec3d(3, 3, 3))),
  };
  frames[0].floorShift = 0.25;
  frames[1].floorShift = 1e300;  // admitted; its profile cannot hold it
  frames[2].floorShift = -0.5;
  frames[3].floorShift = std::numeric_limits<double>::infinity();  // not admitted

  FilmFitResult result = BuildDualAnchorModel(Request(frames), {});
  ASSERT_TRUE(result.ok) << result.reason;
  // Frames 0 and 1 give anchors: the roll's is their mean, (2, 2.5, 3) above the base.
  EXPECT_EQ(result.model.curve.trainCount, 2u);
  EXPECT_NEAR(result.model.curve.densityR[1], 1.5f, 1e-6f);
  EXPECT_NEAR(result.model.curve.densityG[1], 2.0f, 1e-6f);
  EXPECT_NEAR(result.model.curve.densityB[1], 2.5f, 1e-6f);
  ASSERT_EQ(result.model.profiles.size(), 4u);
  const float shifts[] = {0.25f, 0.0f, -0.5f, 0.0f};
  const std::uint32_t bright[] = {4, 4, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(result.model.profiles[i].floorShift, shifts[i]) << i;
    EXPECT_EQ(result.model.profiles[i].brightCount, bright[i]) << i;
  }

  // Restricted to frames 1 and 3: still one profile per frame.
  AnchorFitRequest restricted = Request(frames);
  restricted.restrictToSelection = true;
  restricted.selectedFrames = {1, 3, -1, 99};
  result = BuildDualAnchorModel(restricted, {});
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(result.model.curve.trainCount, 1u);
  EXPECT_NEAR(result.model.curve.densityB[1], 4.0f, 1e-6f);
  ASSERT_EQ(result.model.profiles.size(), 4u);
  EXPECT_EQ(result.model.profiles[0].brightCount, 0u);
  EXPECT_EQ(result.model.profiles[0].floorShift, 0.25f);
  EXPECT_EQ(result.model.profiles[1].brightCount, 4u);
}

TEST(DualAnchorModel, CancellationAndStageTimes) {
  const cv::Vec3d base(0.5, 0.5, 0.5);
  const AnchorFitRequest request =
      Request({BlockFrame(2, 2, base, std::vector<cv::Vec3d>(4, cv::Vec3d(1, 1, 1))), RollFrameStat{},
               BlockFrame(2, 2, base, std::vector<cv::Vec3d>(4, cv::Vec3d(2, 2, 2)))});
  EngineCallHooks cancelled;
  cancelled.isCancelled = [] { return true; };
  EXPECT_THROW(BuildDualAnchorModel(request, cancelled), FilmFitCancelled);
  EXPECT_THROW(FindBrightAnchor(request.frames[0].samples, {0, 0, 0}, cancelled), FilmFitCancelled);

  // Through the backend a cancellation is the "cancelled" result.
  CpuFilmFitBackend backend;
  const FilmFitResult viaBackend = backend.FitDualAnchorModel(request, cancelled);
  EXPECT_FALSE(viaBackend.ok);
  EXPECT_EQ(viaBackend.reason, "cancelled");
  EXPECT_EQ(viaBackend.method, "none");
  const FilmFitResult fitted = backend.FitDualAnchorModel(request, {});
  EXPECT_TRUE(fitted.ok);
  EXPECT_EQ(fitted.method, "cpu_dual_anchor_v3");

  std::mutex mutex;
  std::map<std::string, std::vector<int>> stages;
  EngineCallHooks timed;
  timed.onStageTimed = [&](const char* stage, int index, double ms) {
    EXPECT_GE(ms, 0.0);
    const std::lock_guard<std::mutex> lock(mutex);
    stages[stage].push_back(index);
  };
  ASSERT_TRUE(BuildDualAnchorModel(request, timed).ok);
  EXPECT_EQ(stages["dual_anchor_base_density"], std::vector<int>{-1});
  EXPECT_EQ(stages["dual_anchor_bright_anchor"], (std::vector<int>{0, 2}));  // admitted frames only
}

}  // namespace
}  // namespace vell
