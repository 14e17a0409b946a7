#include "engine/film/fit/per_frame_fan_out.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "foundation/threads/thread_budget.h"

namespace vell {
namespace {

// A 10 x 10 frame whose channels hold the densities 0, 0.01, ..., 0.99
// (plus `offset`; green and blue 1 and 2 higher) in a scrambled order: a
// smooth spread that the admission keeps whole.
RollFrameStat Frame(double offset) {
  RollFrameStat frame;
  frame.samples.create(10, 10, CV_64FC3);
  for (int i = 0; i < 100; ++i) {
    const double v = ((i * 37) % 100) / 100.0 + offset;
    frame.samples.at<cv::Vec3d>(i / 10, i % 10) = cv::Vec3d(v, v + 1.0, v + 2.0);
  }
  return frame;
}

RollStatisticsSettings Statistics(double tail, double frame) {
  RollStatisticsSettings s;
  s.tailPercentile = tail;
  s.framePercentile = frame;
  return s;
}

std::array<double, 3> RunAll(const std::vector<RollFrameStat>& frames, const RollStatisticsSettings& statistics,
                          const EngineCallHooks& hooks = {}, bool subtract = false) {
  return RunPerFrameParallel(frames, std::vector<std::uint8_t>(frames.size(), 1), statistics, hooks, subtract);
}

TEST(PerFrameFanOut, TailPercentilesAndTheMedianOverFrames) {
  // Tail 10 %: the cut at position 9.9 is 0.099, keeping 0 .. 0.09; its
  // median (position 4.5) is 0.045.
  struct Case {
    const char* name;
    std::vector<double> offsets;
    RollStatisticsSettings statistics;
    double red;
  };
  const Case cases[] = {
      {"no frames", {}, Statistics(10, 50), 0.0},
      {"one frame", {0.0}, Statistics(10, 50), 0.045},
      {"tail 0 keeps the minimum", {0.3}, Statistics(0, 100), 0.3},
      {"frame percentile 100 takes the largest kept value", {0.0}, Statistics(10, 100), 0.09},
      {"odd count", {0.0, 0.2, 0.1}, Statistics(10, 50), 0.145},
      {"even count halfway between the middle two", {0.0, 0.1, 0.2, 0.3}, Statistics(10, 50), 0.195},
  };
  for (const Case& c : cases) {
    std::vector<RollFrameStat> frames;
    for (double offset : c.offsets) frames.push_back(Frame(offset));
    const std::array<double, 3> result = RunAll(frames, c.statistics);
    const double step = c.offsets.empty() ? 0.0 : 1.0;
    EXPECT_NEAR(result[0], c.red, 1e-12) << c.name;
    EXPECT_NEAR(result[1], c.red + step, 1e-12) << c.name;
    EXPECT_NEAR(result[2], c.red + 2 * step, 1e-12) << c.name;
  }
}

TEST(PerFrameFanOut, EnableFlagsFloorShiftAndEmptyMasks) {
  std::vector<RollFrameStat> frames = {Frame(0.0), Frame(0.5), Frame(0.2)};
  frames[1].floorShift = 0.5;
  const RollStatisticsSettings statistics = Statistics(10, 50);
  EXPECT_EQ(RunPerFrameParallel(frames, {0, 0, 0}, statistics, {}, false), (std::array<double, 3>{0.0, 0.0, 0.0}));
  // Frame 1 alone, its floor shift taken off.
  EXPECT_NEAR(RunPerFrameParallel(frames, {0, 1, 0}, statistics, {}, true)[0], 0.045, 1e-12);
  EXPECT_NEAR(RunPerFrameParallel(frames, {0, 1, 0}, statistics, {}, false)[0], 0.545, 1e-12);
  // A frame without a flag takes no part.
  EXPECT_NEAR(RunPerFrameParallel(frames, {1}, statistics, {}, false)[0], 0.045, 1e-12);

  // A frame whose samples are all NaN admits nothing and does not count.
  RollFrameStat empty = Frame(0.0);
  empty.samples.setTo(cv::Scalar::all(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_NEAR(RunAll({empty, Frame(0.2)}, statistics)[0], 0.245, 1e-12);
}

TEST(PerFrameFanOut, OneFrameRunsOnTheCallingThreadAndHooksAreThreadSafe) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> timed(0);
  EngineCallHooks hooks;
  hooks.onStageTimed = [&](const char* stage, int, double) {
    EXPECT_STREQ(stage, "analysis_sample_admission");
    ++timed;
    const std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  RunAll({Frame(0.0)}, Statistics(10, 50), hooks);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});

  std::vector<RollFrameStat> roll;
  for (int i = 0; i < 36; ++i) roll.push_back(Frame(0.01 * i));
  timed = 0;
  const std::array<double, 3> spread = RunAll(roll, Statistics(10, 50), hooks);
  EXPECT_EQ(timed.load(), 36);

  // Without spare threads in the budget the same result on one thread.
  const ExtraThreadLease everything(AvailableExtraThreads());
  EXPECT_EQ(RunAll(roll, Statistics(10, 50)), spread);
}

TEST(PerFrameFanOut, CancellationEndsAfterEveryWorkerStopped) {
  std::vector<RollFrameStat> roll;
  for (int i = 0; i < 36; ++i) roll.push_back(Frame(0.01 * i));
  std::atomic<int> asks(0);
  std::atomic<int> inside(0);
  EngineCallHooks hooks;
  hooks.isCancelled = [&] {
    ++inside;
    const bool cancel = ++asks > 40;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --inside;
    return cancel;
  };
  EXPECT_THROW(RunAll(roll, Statistics(10, 50), hooks), FilmFitCancelled);
  EXPECT_EQ(inside.load(), 0);
  const int after = asks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(asks.load(), after) << "a worker still ran after the call ended";

  // Any other failure of a worker reaches the caller the same way.
  EngineCallHooks failing;
  failing.isCancelled = [&] {
    if (++asks > after + 30) throw std::runtime_error("hook failed");
    return false;
  };
  EXPECT_THROW(RunAll(roll, Statistics(10, 50), failing), std::runtime_error);
}

TEST(PerFrameFanOut, ThreadThatCannotStartRaisesASystemError) {
  if (AvailableExtraThreads() < 1) GTEST_SKIP() << "this machine has no second thread";
  std::vector<RollFrameStat> roll;
  for (int i = 0; i < 8; ++i) roll.push_back(Frame(0.01 * i));
  // The first thread fails, or (with room for two) the second while the
  // first runs frames.
  std::vector<FanOutThreadStartCheck> checks = {+[](int) { return false; }};
  if (AvailableExtraThreads() >= 2) checks.push_back(+[](int worker) { return worker < 1; });
  for (FanOutThreadStartCheck check : checks) {
    const FanOutThreadStartCheck previous = SetFanOutThreadStartCheckForTesting(check);
    try {
      RunAll(roll, Statistics(10, 50));
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
      EXPECT_NE(std::string(error.what()).find("thread constructor failed"), std::string::npos) << error.what();
    }
    SetFanOutThreadStartCheckForTesting(previous);
  }
  EXPECT_NO_THROW(RunAll(roll, Statistics(10, 50)));
}

}  // namespace
}  // namespace vell
