#include "engine/film/fit/engine_call_hooks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/film/fit/roll_response_algorithm.h"

namespace vell {
namespace {

bool Throws(const EngineCallHooks& hooks) {
  try {
    ThrowIfFitCancelled(hooks);
    return false;
  } catch (const FilmFitCancelled& cancelled) {
    EXPECT_STREQ(cancelled.what(), "cancelled");
    return true;
  }
}

TEST(EngineCallHooks, CancellationTestAsksBeforeAndAfterTheCheckpoint) {
  int checkpoints = 0;
  int asks = 0;
  EngineCallHooks none;
  EXPECT_FALSE(Throws(none));

  EngineCallHooks cancelled;
  cancelled.isCancelled = [] { return true; };
  cancelled.mayContinue = [&] { return ++checkpoints, true; };
  EXPECT_TRUE(Throws(cancelled));
  EXPECT_EQ(checkpoints, 0) << "a cancelled fit must not wait at the checkpoint";

  EngineCallHooks refused;
  refused.mayContinue = [] { return false; };
  EXPECT_TRUE(Throws(refused)) << "mayContinue alone cancels";

  // Cancelled while the checkpoint waited: the second ask sees it.
  EngineCallHooks lateCancel;
  lateCancel.isCancelled = [&] { return ++asks > 1; };
  lateCancel.mayContinue = [] { return true; };
  EXPECT_TRUE(Throws(lateCancel));
  EXPECT_EQ(asks, 2);

  EngineCallHooks running;
  checkpoints = 0;
  running.isCancelled = [] { return false; };
  running.mayContinue = [&] { return ++checkpoints, true; };
  EXPECT_FALSE(Throws(running));
  EXPECT_EQ(checkpoints, 1);
}

TEST(EngineCallHooks, HooksForATokenReadIt) {
  std::atomic<bool> stop(false);
  const EngineCallHooks hooks = EngineCallHooks::ForToken(CancelToken([&] { return stop.load(); }));
  EXPECT_FALSE(Throws(hooks));
  stop = true;
  EXPECT_TRUE(Throws(hooks));
  EXPECT_FALSE(static_cast<bool>(EngineCallHooks::ForToken(CancelToken()).isCancelled));
}

TEST(EngineCallHooks, ExceptionReasonIsTheMessageOrFitException) {
  EXPECT_EQ(ExceptionReason(std::runtime_error("invalid_roll_stat")), "invalid_roll_stat");
  EXPECT_EQ(ExceptionReason(std::runtime_error("")), "fit_exception");
  EXPECT_EQ(ExceptionReason(FilmFitCancelled()), "cancelled");
}

struct TimedStage {
  std::string stage;
  int index;
  double ms;
};

TEST(EngineCallHooks, StageTimerReportsMillisecondsOnEveryExit) {
  std::vector<TimedStage> reports;
  EngineCallHooks hooks;
  hooks.onStageTimed = [&](const char* stage, int index, double ms) { reports.push_back({stage, index, ms}); };
  {
    const FitStageTimer timer(hooks, "per_frame_film_base", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  try {
    const FitStageTimer timer(hooks, "paired_density_adx", -1);
    throw FilmFitCancelled();
  } catch (const FilmFitCancelled&) {
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].stage, "per_frame_film_base");
  EXPECT_EQ(reports[0].index, 3);
  // Milliseconds, not seconds or nanoseconds.
  EXPECT_GE(reports[0].ms, 20.0);
  EXPECT_LT(reports[0].ms, 5000.0);
  EXPECT_EQ(reports[1].stage, "paired_density_adx");
  EXPECT_EQ(reports[1].index, -1);
  EXPECT_GE(reports[1].ms, 0.0);

  // Nothing set: nothing reported; a throwing callback is dropped.
  const EngineCallHooks none;
  { const FitStageTimer quiet(none, "quiet", 0); }
  EngineCallHooks throwing;
  throwing.onStageTimed = [](const char*, int, double) { throw std::runtime_error("callback failed"); };
  EXPECT_NO_THROW({ const FitStageTimer timer(throwing, "stage", 0); });
}

// The algorithm is chosen once per process, so every case runs in a fresh
// child that sets the switches first; this process never asks.
struct AlgorithmCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> switches;
  int algorithm;
  int version;
};

TEST(RollResponseAlgorithm, EnvironmentTableInFreshProcesses) {
  const char* kDual = "KESTRINE_ROLL_DUAL_ANCHOR_EXPERIMENT";
  const char* kReference = "KESTRINE_ROLL_REFERENCE_EXPERIMENT";
  const char* kLegacy = "KESTRINE_ROLL_LEGACY_PCA";
  const char* kMask = "KESTRINE_ROLL_NEUTRAL_MASK_PCA";
  const char* kShape = "KESTRINE_ROLL_ANCHORED_SHAPE_PRODUCT";
  const AlgorithmCase cases[] = {
      {"unset", {}, 5, 4064},
      {"mask 0", {{kMask, "0"}}, 4, 3063},
      {"mask false", {{kMask, "false"}}, 4, 3063},
      {"mask 1", {{kMask, "1"}}, 5, 4064},
      {"mask no", {{kMask, "no"}}, 5, 4064},
      {"mask False", {{kMask, "False"}}, 5, 4064},
      {"shape product", {{kShape, "1"}}, 4, 3063},
      {"shape product blank 1", {{kShape, " 1"}}, 5, 4064},
      {"shape product 11", {{kShape, "11"}}, 5, 4064},
      {"legacy", {{kLegacy, "1"}}, 1, 63},
      {"reference", {{kReference, "1"}}, 2, 1063},
      {"reference over legacy and mask", {{kReference, "1"}, {kLegacy, "1"}, {kMask, "0"}}, 2, 1063},
      {"dual anchor wins over all",
       {{kDual, "1"}, {kReference, "1"}, {kLegacy, "1"}, {kMask, "0"}, {kShape, "1"}},
       3,
       2063},
      {"dual anchor blank 1", {{kDual, " 1"}}, 5, 4064},
      {"dual anchor 11", {{kDual, "11"}, {kLegacy, "1"}}, 1, 63},
  };
  for (const AlgorithmCase& c : cases) {
    EXPECT_EXIT(
        {
          for (const char* name : {kDual, kReference, kLegacy, kMask, kShape}) ::unsetenv(name);
          for (const auto& [name, value] : c.switches) ::setenv(name, value, 1);
          const bool first = SelectRollResponseAlgorithm() == c.algorithm && RollCalibrationVersion() == c.version;
          // Later changes of the environment have no effect.
          ::setenv(kDual, "1", 1);
          const bool kept = SelectRollResponseAlgorithm() == c.algorithm && RollCalibrationVersion() == c.version;
          std::exit(first && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
}  // namespace vell
