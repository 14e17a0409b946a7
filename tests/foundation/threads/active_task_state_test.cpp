#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <utility>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/threads/active_task_state.h"

namespace vell {
namespace {

using namespace std::chrono_literals;
using C = CommandKind;
using T = TaskKind;

TEST(ActiveTaskState, ExclusiveTasksBeginOnlyFromIdleAndNeverThroughSave) {
  ActiveTaskState state;
  EXPECT_FALSE(state.TryBegin(T::Save)) << "saves begin only through the save lease";
  EXPECT_TRUE(state.TryBegin(T::Preview)) << "a kind without exclusive state only asks whether idle";
  EXPECT_EQ(state.CurrentTaskKind(false), T::Idle);
  EXPECT_EQ(state.CurrentTaskKind(true), T::FullTierUpgrade);

  EXPECT_TRUE(state.TryBegin(T::Export));
  EXPECT_FALSE(state.TryBegin(T::Demask));
  EXPECT_FALSE(state.TryBegin(T::Preview));
  EXPECT_EQ(state.CurrentTaskKind(true), T::Export);
  state.SwitchTo(T::TrichromeImport);
  EXPECT_EQ(state.CurrentTaskKind(false), T::TrichromeImport);
  state.End();
  EXPECT_EQ(state.CurrentTaskKind(false), T::Idle);

  SaveTaskLease save = state.TryBeginSave();
  ASSERT_TRUE(save.ok());
  EXPECT_FALSE(state.TryBeginSave().ok()) << "one save at a time";
  state.End();
  state.SwitchTo(T::Calibration);
  EXPECT_EQ(state.CurrentTaskKind(false), T::Save) << "End and SwitchTo leave a save alone";
  EXPECT_FALSE(state.TryBegin(T::Calibration));
  EXPECT_FALSE(save.Complete());
  EXPECT_EQ(state.CurrentTaskKind(false), T::Idle);
}

TEST(ActiveTaskState, WorkerScopesKeepTheProjectBusy) {
  ActiveTaskState state;
  EXPECT_TRUE(state.WaitUntilIdle(0));
  {
    WorkerScope scope = state.EnterWorkerScope();
    EXPECT_FALSE(state.WaitUntilIdle(0)) << "idle state but an open worker scope";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(state.WaitUntilIdle(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    std::thread worker([scope = std::move(scope)]() mutable {
      std::this_thread::sleep_for(20ms);
      scope.Release();
      scope.Release();  // a second release does nothing
    });
    EXPECT_TRUE(state.WaitUntilIdle(5000));
    worker.join();
  }
  EXPECT_TRUE(state.IsIdle());
  WorkerScope extra = state.EnterWorkerScope();
  extra.Release();
  EXPECT_TRUE(state.IsIdle()) << "the count never goes below zero";
}

TEST(ActiveTaskState, SavePhasesAdvanceOneStepAtATime) {
  ActiveTaskState state;
  SaveTaskLease save = state.TryBeginSave();
  ASSERT_TRUE(save.ok());
  EXPECT_EQ(save.saveId(), 1u);
  EXPECT_EQ(state.SavePhase(), 1u);
  EXPECT_FALSE(save.AdvancePhase(3)) << "skips a phase";
  EXPECT_FALSE(save.AdvancePhase(5));
  EXPECT_FALSE(save.AdvancePhase(1));
  EXPECT_TRUE(save.AdvancePhase(2));
  EXPECT_TRUE(save.AdvancePhase(3));
  EXPECT_FALSE(save.AdvancePhase(3));
  EXPECT_TRUE(save.AdvancePhase(4));
  EXPECT_FALSE(save.Complete());
  EXPECT_EQ(state.SavePhase(), 5u);
  EXPECT_FALSE(save.AdvancePhase(2)) << "a completed lease is taken apart";
  EXPECT_EQ(state.TryBeginSave().saveId(), 2u);
}

ArbitrationResult Arbitrate(ActiveTaskState& state, C command) {
  return ArbitrateCommand(state, state.TakeSnapshot(false), command);
}

TEST(ActiveTaskState, CloseDuringASaveWaitsAndMergesIntoQuit) {
  ActiveTaskState state;
  SaveTaskLease save = state.TryBeginSave();
  ArbitrationResult close = Arbitrate(state, C::Close);
  EXPECT_EQ(close.decision, PolicyDecision::SaveThenClose);
  EXPECT_EQ(close.refusal, RefusalClass::SaveThenClose);
  EXPECT_EQ(Arbitrate(state, C::Close).decision, PolicyDecision::SaveThenClose) << "merges";
  PendingCommand pending = state.PeekPendingRequest();
  ASSERT_TRUE(pending.present);
  EXPECT_EQ(pending.command, C::Close);
  EXPECT_EQ(pending.saveId, save.saveId());
  Arbitrate(state, C::Quit);
  EXPECT_EQ(state.PeekPendingRequest().command, C::Quit);
  EXPECT_EQ(Arbitrate(state, C::ProjectEdit).reason, "save_running");

  const std::uint64_t id = save.saveId();
  CloseAfterSaveHandle handle = save.Complete();
  ASSERT_TRUE(handle);
  EXPECT_EQ(state.CurrentTaskKind(false), T::Save) << "held until the close is taken";
  EXPECT_FALSE(state.TryTakeCloseAfterSave(id).present) << "claimed by the finishing code";
  const PendingCommand taken = TakeCloseAfterSave(handle);
  ASSERT_TRUE(taken.present);
  EXPECT_EQ(taken.command, C::Quit);
  EXPECT_EQ(taken.saveId, id);
  EXPECT_EQ(state.CurrentTaskKind(false), T::Idle);
  EXPECT_FALSE(TakeCloseAfterSave(handle).present) << "taken once";
  EXPECT_FALSE(state.PeekPendingRequest().present);
}

TEST(ActiveTaskState, CloseArrivingAfterTheSaveEndedIsAllowedOnAFreshSnapshot) {
  ActiveTaskState state;
  SaveTaskLease save = state.TryBeginSave();
  const CommandSnapshot before = state.TakeSnapshot(false);
  EXPECT_FALSE(save.Complete());
  const ArbitrationResult close = ArbitrateCommand(state, before, C::Close);
  EXPECT_EQ(close.decision, PolicyDecision::Allow);
  EXPECT_EQ(close.reason, "allowed");
  EXPECT_EQ(close.refusal, RefusalClass::None);
  EXPECT_FALSE(state.PeekPendingRequest().present);
}

TEST(ActiveTaskState, StaleRegistrationRetriesOnAFreshSnapshot) {
  ActiveTaskState state;
  SaveTaskLease save = state.TryBeginSave();
  CommandSnapshot stale = state.TakeSnapshot(false);
  stale.saveId = save.saveId() + 7;  // observed a save that is no longer current
  EXPECT_EQ(state.RegisterPendingClose(C::Close, T::Save, stale.saveId), PendingCloseRegistration::Stale);
  const ArbitrationResult close = ArbitrateCommand(state, stale, C::Close);
  EXPECT_EQ(close.decision, PolicyDecision::SaveThenClose);
  EXPECT_EQ(state.PeekPendingRequest().saveId, save.saveId());
  EXPECT_EQ(state.RegisterPendingClose(C::Close, T::Export, save.saveId()), PendingCloseRegistration::Stale)
      << "only a running save takes a close";
  EXPECT_EQ(state.RegisterPendingClose(C::Save, T::Save, save.saveId()), PendingCloseRegistration::Stale)
      << "only closes and quits wait for a save";
}

TEST(ActiveTaskState, AbandonedSaveLeavesAWaitingCloseForATaker) {
  ActiveTaskState state;
  std::uint64_t id = 0;
  try {
    SaveTaskLease save = state.TryBeginSave();
    id = save.saveId();
    ASSERT_TRUE(save.AdvancePhase(2));
    ASSERT_EQ(Arbitrate(state, C::Close).decision, PolicyDecision::SaveThenClose);
    throw std::runtime_error("save failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(state.SavePhase(), 5u);
  EXPECT_EQ(state.CurrentTaskKind(false), T::Save);
  const PendingCommand taken = state.TryTakeCloseAfterSave(id);
  ASSERT_TRUE(taken.present);
  EXPECT_EQ(taken.command, C::Close);
  EXPECT_EQ(state.CurrentTaskKind(false), T::Idle);
  EXPECT_FALSE(state.TryTakeCloseAfterSave(id).present);
}

TEST(ActiveTaskState, FinishSaveEndsAFailedSaveFromItsPhase) {
  ActiveTaskState state;
  SaveTaskLease save = state.TryBeginSave();
  ASSERT_TRUE(save.AdvancePhase(2));
  EXPECT_FALSE(state.FinishSave(save.saveId(), 0));
  EXPECT_FALSE(state.FinishSave(save.saveId(), 5));
  EXPECT_FALSE(state.FinishSave(save.saveId() + 1, 2));
  EXPECT_FALSE(state.FinishSave(save.saveId(), 3)) << "not in that phase";
  EXPECT_TRUE(state.FinishSave(save.saveId(), 2));
  EXPECT_EQ(state.CurrentTaskKind(false), T::Idle);
  EXPECT_FALSE(save.Complete()) << "already ended";
}

TEST(ActiveTaskState, SaveLeaseOutlivingItsStateDoesNothing) {
  auto state = std::make_unique<ActiveTaskState>();
  SaveTaskLease save = state->TryBeginSave();
  ASSERT_TRUE(save.ok());
  state.reset();
  EXPECT_FALSE(save.AdvancePhase(2));
  EXPECT_FALSE(save.Complete());
}

TEST(ActiveTaskState, ArbitrationTurnsDecisionsIntoActions) {
  ActiveTaskState state;
  ArbitrationResult idleCancel = Arbitrate(state, C::ExportCancel);
  EXPECT_EQ(idleCancel.refusal, RefusalClass::Busy);
  EXPECT_EQ(idleCancel.reason, "no_active_task");

  ArbitrationResult edit = Arbitrate(state, C::ProjectEdit);
  EXPECT_TRUE(edit.run);
  EXPECT_EQ(edit.start.kind, T::Preview);
  EXPECT_TRUE(edit.start.present);
  EXPECT_FALSE(edit.start.latestWins);
  EXPECT_FALSE(Arbitrate(state, C::Selection).run) << "starts nothing";

  ASSERT_TRUE(state.TryBegin(T::Demask));
  const ArbitrationResult first = Arbitrate(state, C::DemaskRefresh);
  const ArbitrationResult second = Arbitrate(state, C::AutoExposurePolicyEdit);
  EXPECT_TRUE(first.latestWins && first.run);
  EXPECT_EQ(first.generation + 1, second.generation);
  EXPECT_EQ(state.LatestWinsGeneration(T::Demask), second.generation);
  EXPECT_EQ(second.start.generation, second.generation);
  EXPECT_TRUE(Arbitrate(state, C::Close).drain);
  state.End();

  ASSERT_TRUE(state.TryBegin(T::Export));
  const ArbitrationResult cancel = Arbitrate(state, C::ExportCancel);
  EXPECT_TRUE(cancel.cancel);
  EXPECT_TRUE(cancel.cancelTargetPresent);
  EXPECT_EQ(cancel.cancelTarget, T::Export);
  EXPECT_EQ(cancel.cancelTargetKind, T::Export);
  EXPECT_EQ(cancel.refusal, RefusalClass::None);
  EXPECT_EQ(Arbitrate(state, C::Quit).refusal, RefusalClass::ExportRunning);
  EXPECT_EQ(Arbitrate(state, C::Save).refusal, RefusalClass::Busy);
}

// The policy admits some commands whose task cannot begin while another
// exclusive task runs (the exclusive state begins only from idle). The
// controller must turn these into its own refusal; this pins the list.
TEST(ActiveTaskState, AllowedCommandsThatCannotBeginWhileAnotherTaskRuns) {
  const T exclusive[] = {T::Calibration, T::Demask, T::Export, T::TrichromeImport, T::FlatFieldGeneration};
  std::set<std::pair<T, C>> found;
  for (T running : exclusive) {
    for (std::int32_t code = 0; code < kCommandKindCount; ++code) {
      const C command = static_cast<C>(code);
      ActiveTaskState state;
      state.SwitchTo(running);
      const ArbitrationResult result = Arbitrate(state, command);
      if (result.decision != PolicyDecision::Allow || !result.run) continue;
      const T starts = result.start.kind;
      const bool begins = starts == T::Save ? state.TryBeginSave().ok() : state.TryBegin(starts);
      const bool exclusiveStart = starts == T::Save || std::find(std::begin(exclusive), std::end(exclusive), starts) !=
                                                           std::end(exclusive);
      if (!exclusiveStart) continue;  // previews and background work start no exclusive task
      EXPECT_FALSE(begins) << TaskKindName(running) << "/" << CommandKindName(command);
      found.insert({running, command});
    }
  }
  const std::set<std::pair<T, C>> expected = {
      {T::Calibration, C::DemaskRefresh}, {T::Calibration, C::FlatFieldGeneration}, {T::Calibration, C::Save},
      {T::Demask, C::Calibration},        {T::Demask, C::TrichromeImport},          {T::Demask, C::FlatFieldGeneration},
      {T::Demask, C::Save},
  };
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vell
