// The open project's active task and command arbitration.
//
// ActiveTaskState holds the one exclusive task that runs (calibration, mask
// removal, export, trichrome import, flat-field generation or save), the
// latest-wins generation of every task kind, the save with its phases and a
// close or quit waiting for it, the count of workers that keep the project
// from being idle, and the project's work scheduler. ArbitrateCommand puts a
// command to the scheduling policy against this state.
//
// Locking: every transition is a compare-exchange made under the state
// mutex; readers load the state lock-free. The pending close request and the
// close-after-save record are guarded by the request mutex; the state and
// request mutexes are taken together only by try-lock and yield, so neither
// order can deadlock. Save leases reach the state only through a shared
// anchor, so a lease that outlives its state does nothing.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "foundation/command_policy.h"
#include "foundation/threads/work_scheduler.h"

namespace vell {

class ActiveTaskState;

struct TaskStartRecord {
  TaskKind kind = TaskKind::Idle;
  std::uint64_t generation = 0;
  bool present = false;
  bool latestWins = false;
};

struct ArbitrationResult {
  CommandKind command = CommandKind::Preview;
  PolicyDecision decision = PolicyDecision::Refuse;
  TaskKind policyTaskKind = TaskKind::Idle;
  std::string_view reason;
  // Anything but None: the command was not admitted.
  RefusalClass refusal = RefusalClass::None;
  TaskKind taskKind = TaskKind::Idle;
  std::uint64_t generation = 0;  // the new latest-wins generation, or 0
  bool run = false;
  bool cancel = false;
  bool drain = false;
  bool latestWins = false;
  bool cancelTargetPresent = false;
  TaskKind cancelTarget = TaskKind::Idle;
  std::optional<TaskKind> cancelTargetKind;
  TaskStartRecord start;
};

// A close or quit recorded against a save.
struct PendingCommand {
  CommandKind command = CommandKind::Close;
  TaskKind kind = TaskKind::Idle;
  std::uint64_t saveId = 0;
  bool present = false;
};

enum class PendingCloseRegistration { Registered, Merged, Stale };

// What a save's owner holds while the state stays alive.
struct ActiveTaskAnchor {
  std::mutex mutex;
  ActiveTaskState* state = nullptr;
};

// Given to the code that completed a save when a close waits for it.
struct CloseAfterSaveHandle {
  std::shared_ptr<ActiveTaskAnchor> anchor;
  std::uint64_t saveId = 0;
  explicit operator bool() const { return anchor != nullptr; }
};

// One save. Destroying a lease whose save is still current abandons the
// save: it ends, and a waiting close is left for TryTakeCloseAfterSave.
class SaveTaskLease {
 public:
  SaveTaskLease() = default;
  SaveTaskLease(SaveTaskLease&& other) noexcept;
  SaveTaskLease& operator=(SaveTaskLease&& other) noexcept;
  SaveTaskLease(const SaveTaskLease&) = delete;
  SaveTaskLease& operator=(const SaveTaskLease&) = delete;
  ~SaveTaskLease();

  bool ok() const { return ok_; }
  std::uint64_t saveId() const { return saveId_; }

  // Moves the save phase to `to` (2, 3 or 4) from its predecessor, while
  // this save is the current one.
  bool AdvancePhase(std::uint32_t to);
  // Ends the save. Returns a handle when a close waits for the caller to
  // take with TakeCloseAfterSave.
  CloseAfterSaveHandle Complete();

 private:
  friend class ActiveTaskState;
  SaveTaskLease(std::shared_ptr<ActiveTaskAnchor> anchor, std::uint64_t saveId)
      : anchor_(std::move(anchor)), saveId_(saveId), ok_(true) {}
  void Abandon();

  std::shared_ptr<ActiveTaskAnchor> anchor_;
  std::uint64_t saveId_ = 0;
  bool ok_ = false;
};

// Takes the close-after-save record for the handle's save; the project
// controller then closes or quits. Not present when nothing is there.
PendingCommand TakeCloseAfterSave(const CloseAfterSaveHandle& handle);

// Keeps the project from counting as idle while a worker runs.
class WorkerScope {
 public:
  WorkerScope() = default;
  WorkerScope(WorkerScope&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  WorkerScope& operator=(WorkerScope&& other) noexcept;
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;
  ~WorkerScope() { Release(); }
  void Release();

 private:
  friend class ActiveTaskState;
  explicit WorkerScope(ActiveTaskState* state) : state_(state) {}
  ActiveTaskState* state_ = nullptr;
};

class ActiveTaskState {
 public:
  ActiveTaskState();
  ~ActiveTaskState();
  ActiveTaskState(const ActiveTaskState&) = delete;
  ActiveTaskState& operator=(const ActiveTaskState&) = delete;

  // The exclusive state as a task kind; when idle, FullTierUpgrade if
  // `fullTier`, else Idle.
  TaskKind CurrentTaskKind(bool fullTier) const;
  // A snapshot for ArbitrateCommand, built under the state mutex.
  CommandSnapshot TakeSnapshot(bool fullTier) const;

  // Idle -> kind for the five exclusive non-save kinds. Save is refused; any
  // other kind changes nothing and reports whether the state is idle.
  bool TryBegin(TaskKind kind);
  // Any state but Save back to Idle.
  void End();
  // Replaces any state but Save; kinds without an exclusive state mean Idle.
  void SwitchTo(TaskKind kind);
  // Idle: no exclusive task and no worker scope. Waits up to `milliseconds`.
  bool WaitUntilIdle(std::int64_t milliseconds);
  bool IsIdle() const;

  WorkerScope EnterWorkerScope();

  SaveTaskLease TryBeginSave();
  bool FinishSave(std::uint64_t saveId, std::uint32_t expectedPhase);
  PendingCommand TryTakeCloseAfterSave(std::uint64_t saveId);
  PendingCloseRegistration RegisterPendingClose(CommandKind command, TaskKind runningKind, std::uint64_t saveId);
  PendingCommand PeekPendingRequest() const;

  std::uint32_t SavePhase() const { return savePhase_.load(std::memory_order_acquire); }
  std::uint64_t CurrentSaveId() const { return currentSaveId_.load(std::memory_order_acquire); }
  // Workers compare this with the generation they started under.
  std::uint64_t LatestWinsGeneration(TaskKind kind) const;
  std::uint64_t AdvanceLatestWinsGeneration(TaskKind kind);

  WorkScheduler& scheduler() { return scheduler_; }

  // Kept by the project controller: its idle continuation, its active
  // workers and its pending completion callbacks.
  std::function<void()> idleContinuation;
  std::atomic<std::int32_t> activeWorkers{0};
  std::atomic<std::int32_t> pendingCompletions{0};

 private:
  friend class SaveTaskLease;
  friend class WorkerScope;
  friend PendingCommand TakeCloseAfterSave(const CloseAfterSaveHandle& handle);

  struct CloseAfterSaveRecord {
    CommandKind command = CommandKind::Close;
    TaskKind kind = TaskKind::Idle;
    std::uint64_t saveId = 0;
    bool requestPresent = false;
    bool claimed = false;
    bool present = false;
  };

  class DualLock;  // the state and request mutexes together

  TaskKind LoadState() const;
  void WakeIdleWaiters();
  void ReleaseWorkerScope();
  bool SaveIsCurrent(std::uint64_t saveId) const;
  bool EndSaveLocked(std::uint64_t saveId);  // phase to 5 when it is 1 to 4
  CloseAfterSaveHandle ResolveSaveEndLocked(std::uint64_t saveId, bool claim);
  PendingCommand TakeRecordLocked(std::uint64_t saveId);
  void ReleaseClaimLocked(std::uint64_t saveId);
  PendingCloseRegistration RegisterPendingCloseLocked(CommandKind command, TaskKind runningKind,
                                                      std::uint64_t saveId);

  std::atomic<std::int32_t> state_{static_cast<std::int32_t>(TaskKind::Idle)};
  std::atomic<std::uint64_t> saveCounter_{0};
  std::atomic<std::uint64_t> currentSaveId_{0};
  std::atomic<std::uint32_t> savePhase_{0};
  mutable std::mutex stateMutex_;
  std::shared_ptr<ActiveTaskAnchor> anchor_;
  WorkScheduler scheduler_;
  std::array<std::atomic<std::uint64_t>, kTaskKindCount> generations_{};
  mutable std::mutex requestMutex_;
  PendingCommand pending_;
  CloseAfterSaveRecord record_;
  std::condition_variable closeRecordChanged_;
  std::atomic<std::int32_t> workerScopes_{0};
  std::mutex idleMutex_;
  std::condition_variable idleChanged_;
};

ArbitrationResult ArbitrateCommand(ActiveTaskState& state, const CommandSnapshot& snapshot, CommandKind command);

}  // namespace vell
