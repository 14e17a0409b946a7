#include "foundation/threads/active_task_state.h"

#include "foundation/foundation_reasons.h"

#include <sched.h>

#include <chrono>
#include <limits>
#include <utility>

namespace vell {
namespace {

constexpr std::uint32_t kPhaseNone = 0;
constexpr std::uint32_t kPhaseBegun = 1;
constexpr std::uint32_t kPhaseEnded = 5;

bool HasExclusiveState(TaskKind kind) {
  switch (kind) {
    case TaskKind::Calibration:
    case TaskKind::Demask:
    case TaskKind::Export:
    case TaskKind::TrichromeImport:
    case TaskKind::FlatFieldGeneration:
      return true;
    default:
      return false;
  }
}

bool IsCloseOrQuit(CommandKind command) { return command == CommandKind::Close || command == CommandKind::Quit; }

CommandKind MergeCloses(CommandKind a, CommandKind b) {
  return (a == CommandKind::Quit || b == CommandKind::Quit) ? CommandKind::Quit : CommandKind::Close;
}

std::int32_t Code(TaskKind kind) { return static_cast<std::int32_t>(kind); }

}  // namespace

// Takes the state and request mutexes together without a fixed order: lock
// one, try the other, and on failure let go, yield and start from the other.
class ActiveTaskState::DualLock {
 public:
  explicit DualLock(const ActiveTaskState& state) : a_(state.stateMutex_), b_(state.requestMutex_) {
    for (;;) {
      a_.lock();
      if (b_.try_lock()) return;
      a_.unlock();
      sched_yield();
      b_.lock();
      if (a_.try_lock()) return;
      b_.unlock();
      sched_yield();
    }
  }
  ~DualLock() {
    b_.unlock();
    a_.unlock();
  }
  DualLock(const DualLock&) = delete;
  DualLock& operator=(const DualLock&) = delete;

 private:
  std::mutex& a_;
  std::mutex& b_;
};

// ---- WorkerScope -----------------------------------------------------------

WorkerScope& WorkerScope::operator=(WorkerScope&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void WorkerScope::Release() {
  if (ActiveTaskState* state = std::exchange(state_, nullptr)) state->ReleaseWorkerScope();
}

// ---- ActiveTaskState: basic state ----------------------------------------

ActiveTaskState::ActiveTaskState() : anchor_(std::make_shared<ActiveTaskAnchor>()) { anchor_->state = this; }

ActiveTaskState::~ActiveTaskState() {
  std::lock_guard<std::mutex> lock(anchor_->mutex);
  anchor_->state = nullptr;
}

TaskKind ActiveTaskState::LoadState() const {
  return static_cast<TaskKind>(state_.load(std::memory_order_acquire));
}

TaskKind ActiveTaskState::CurrentTaskKind(bool fullTier) const {
  const TaskKind kind = LoadState();
  if (kind == TaskKind::Idle) return fullTier ? TaskKind::FullTierUpgrade : TaskKind::Idle;
  return kind;
}

CommandSnapshot ActiveTaskState::TakeSnapshot(bool fullTier) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  CommandSnapshot snapshot;
  snapshot.fullTier = fullTier;
  snapshot.running = CurrentTaskKind(fullTier);
  if (snapshot.running == TaskKind::Save) {
    snapshot.savePhase = savePhase_.load(std::memory_order_acquire);
    snapshot.saveId = currentSaveId_.load(std::memory_order_acquire);
  }
  return snapshot;
}

void ActiveTaskState::WakeIdleWaiters() { idleChanged_.notify_all(); }

bool ActiveTaskState::IsIdle() const {
  return LoadState() == TaskKind::Idle && workerScopes_.load(std::memory_order_acquire) <= 0;
}

bool ActiveTaskState::TryBegin(TaskKind kind) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (kind == TaskKind::Save) return false;
  if (!HasExclusiveState(kind)) return LoadState() == TaskKind::Idle;
  std::int32_t expected = Code(TaskKind::Idle);
  return state_.compare_exchange_strong(expected, Code(kind), std::memory_order_acq_rel);
}

void ActiveTaskState::End() {
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::int32_t current = state_.load(std::memory_order_acquire);
    if (current != Code(TaskKind::Idle) && current != Code(TaskKind::Save)) {
      ended = state_.compare_exchange_strong(current, Code(TaskKind::Idle), std::memory_order_acq_rel);
    }
  }
  if (ended) WakeIdleWaiters();
}

void ActiveTaskState::SwitchTo(TaskKind kind) {
  if (kind == TaskKind::Save) return;
  const TaskKind target = HasExclusiveState(kind) ? kind : TaskKind::Idle;
  bool switched = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::int32_t current = state_.load(std::memory_order_acquire);
    if (current == Code(TaskKind::Save)) return;
    switched = state_.compare_exchange_strong(current, Code(target), std::memory_order_acq_rel);
  }
  if (switched && target == TaskKind::Idle) WakeIdleWaiters();
}

bool ActiveTaskState::WaitUntilIdle(std::int64_t milliseconds) {
  if (IsIdle()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  std::unique_lock<std::mutex> lock(idleMutex_);
  idleChanged_.wait_until(lock, deadline, [this] { return IsIdle(); });
  return IsIdle();
}

WorkerScope ActiveTaskState::EnterWorkerScope() {
  workerScopes_.fetch_add(1, std::memory_order_acq_rel);
  return WorkerScope(this);
}

void ActiveTaskState::ReleaseWorkerScope() {
  std::int32_t count = workerScopes_.load(std::memory_order_acquire);
  while (count > 0 && !workerScopes_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
  if (count == 1) WakeIdleWaiters();
}

std::uint64_t ActiveTaskState::LatestWinsGeneration(TaskKind kind) const {
  const auto index = static_cast<std::size_t>(Code(kind));
  return index < generations_.size() ? generations_[index].load() : 0;
}

std::uint64_t ActiveTaskState::AdvanceLatestWinsGeneration(TaskKind kind) {
  const auto index = static_cast<std::size_t>(Code(kind));
  return index < generations_.size() ? generations_[index].fetch_add(1) + 1 : 0;
}

// ---- Saves -----------------------------------------------------------------

SaveTaskLease ActiveTaskState::TryBeginSave() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::int32_t expected = Code(TaskKind::Idle);
  if (!state_.compare_exchange_strong(expected, Code(TaskKind::Save), std::memory_order_acq_rel)) return {};
  std::uint64_t counter = saveCounter_.load(std::memory_order_acquire);
  do {
    if (counter == std::numeric_limits<std::uint64_t>::max()) {
      state_.store(Code(TaskKind::Idle), std::memory_order_release);
      WakeIdleWaiters();
      return {};
    }
  } while (!saveCounter_.compare_exchange_weak(counter, counter + 1, std::memory_order_acq_rel));
  const std::uint64_t id = counter + 1;
  currentSaveId_.store(id, std::memory_order_release);
  savePhase_.store(kPhaseBegun, std::memory_order_release);
  return SaveTaskLease(anchor_, id);
}

bool ActiveTaskState::SaveIsCurrent(std::uint64_t saveId) const {
  return saveId != 0 && currentSaveId_.load(std::memory_order_acquire) == saveId;
}

bool ActiveTaskState::EndSaveLocked(std::uint64_t saveId) {
  if (!SaveIsCurrent(saveId)) return false;
  std::uint32_t phase = savePhase_.load(std::memory_order_acquire);
  while (phase != kPhaseNone && phase != kPhaseEnded) {
    if (savePhase_.compare_exchange_weak(phase, kPhaseEnded, std::memory_order_acq_rel)) return true;
  }
  return false;
}

CloseAfterSaveHandle ActiveTaskState::ResolveSaveEndLocked(std::uint64_t saveId, bool claim) {
  if (pending_.present && pending_.kind == TaskKind::Save && pending_.saveId == saveId) {
    const PendingCommand request = std::exchange(pending_, PendingCommand{});
    if (!record_.present) {
      record_ = CloseAfterSaveRecord{request.command, request.kind, request.saveId, request.present, claim, true};
      // The state stays Save until the record is taken.
      if (!claim) closeRecordChanged_.notify_all();
      if (claim) return CloseAfterSaveHandle{anchor_, saveId};
      return {};
    }
  }
  std::int32_t expected = Code(TaskKind::Save);
  if (state_.compare_exchange_strong(expected, Code(TaskKind::Idle), std::memory_order_acq_rel)) WakeIdleWaiters();
  return {};
}

PendingCommand ActiveTaskState::TakeRecordLocked(std::uint64_t saveId) {
  if (LoadState() != TaskKind::Save || !SaveIsCurrent(saveId) ||
      savePhase_.load(std::memory_order_acquire) != kPhaseEnded) {
    return {};
  }
  if (!record_.present || !record_.claimed || record_.kind != TaskKind::Save || record_.saveId != saveId) return {};
  std::int32_t expected = Code(TaskKind::Save);
  state_.compare_exchange_strong(expected, Code(TaskKind::Idle), std::memory_order_acq_rel);
  record_.present = false;
  WakeIdleWaiters();
  return PendingCommand{record_.command, record_.kind, record_.saveId, true};
}

void ActiveTaskState::ReleaseClaimLocked(std::uint64_t saveId) {
  if (LoadState() != TaskKind::Save || !SaveIsCurrent(saveId) ||
      savePhase_.load(std::memory_order_acquire) != kPhaseEnded) {
    return;
  }
  if (!record_.present || !record_.claimed || record_.saveId != saveId) return;
  record_.claimed = false;
  closeRecordChanged_.notify_all();
}

bool ActiveTaskState::FinishSave(std::uint64_t saveId, std::uint32_t expectedPhase) {
  if (expectedPhase == kPhaseNone || expectedPhase == kPhaseEnded) return false;
  DualLock lock(*this);
  if (!SaveIsCurrent(saveId)) return false;
  if (!savePhase_.compare_exchange_strong(expectedPhase, kPhaseEnded, std::memory_order_acq_rel)) return false;
  ResolveSaveEndLocked(saveId, false);
  return true;
}

PendingCommand ActiveTaskState::TryTakeCloseAfterSave(std::uint64_t saveId) {
  DualLock lock(*this);
  if (!record_.present || record_.claimed || record_.saveId != saveId) return {};
  record_.claimed = true;
  PendingCommand taken = TakeRecordLocked(saveId);
  if (!taken.present) ReleaseClaimLocked(saveId);
  return taken;
}

PendingCloseRegistration ActiveTaskState::RegisterPendingClose(CommandKind command, TaskKind runningKind,
                                                               std::uint64_t saveId) {
  DualLock lock(*this);
  return RegisterPendingCloseLocked(command, runningKind, saveId);
}

PendingCloseRegistration ActiveTaskState::RegisterPendingCloseLocked(CommandKind command, TaskKind runningKind,
                                                                     std::uint64_t saveId) {
  const bool saving = LoadState() == TaskKind::Save && SaveIsCurrent(saveId);
  if (record_.present) {
    if (saving && savePhase_.load(std::memory_order_acquire) == kPhaseEnded && IsCloseOrQuit(command) &&
        runningKind == TaskKind::Save && IsCloseOrQuit(record_.command) && record_.saveId == saveId) {
      record_.command = MergeCloses(record_.command, command);
      return PendingCloseRegistration::Merged;
    }
    return PendingCloseRegistration::Stale;
  }
  if (runningKind != TaskKind::Save || !IsCloseOrQuit(command) || !saving) return PendingCloseRegistration::Stale;
  if (!pending_.present) {
    pending_ = PendingCommand{command, TaskKind::Save, saveId, true};
    return PendingCloseRegistration::Registered;
  }
  if (pending_.kind == TaskKind::Save && pending_.saveId == saveId) {
    if (!IsCloseOrQuit(pending_.command)) return PendingCloseRegistration::Stale;
    pending_.command = MergeCloses(pending_.command, command);
    return PendingCloseRegistration::Merged;
  }
  return PendingCloseRegistration::Stale;
}

PendingCommand ActiveTaskState::PeekPendingRequest() const {
  std::lock_guard<std::mutex> lock(requestMutex_);
  return pending_;
}

// ---- SaveTaskLease -----------------------------------------------------------

SaveTaskLease::SaveTaskLease(SaveTaskLease&& other) noexcept
    : anchor_(std::move(other.anchor_)), saveId_(other.saveId_), ok_(std::exchange(other.ok_, false)) {}

SaveTaskLease& SaveTaskLease::operator=(SaveTaskLease&& other) noexcept {
  if (this != &other) {
    Abandon();
    anchor_ = std::move(other.anchor_);
    saveId_ = other.saveId_;
    ok_ = std::exchange(other.ok_, false);
  }
  return *this;
}

SaveTaskLease::~SaveTaskLease() { Abandon(); }

void SaveTaskLease::Abandon() {
  if (!std::exchange(ok_, false) || !anchor_) return;
  std::lock_guard<std::mutex> anchorLock(anchor_->mutex);
  ActiveTaskState* state = anchor_->state;
  if (!state) return;
  ActiveTaskState::DualLock lock(*state);
  if (!state->EndSaveLocked(saveId_)) return;
  if (state->ResolveSaveEndLocked(saveId_, false)) state->ReleaseClaimLocked(saveId_);
}

bool SaveTaskLease::AdvancePhase(std::uint32_t to) {
  if (!ok_ || !anchor_ || to < 2 || to > 4) return false;
  std::lock_guard<std::mutex> anchorLock(anchor_->mutex);
  ActiveTaskState* state = anchor_->state;
  if (!state) return false;
  std::lock_guard<std::mutex> lock(state->stateMutex_);
  if (!state->SaveIsCurrent(saveId_)) return false;
  std::uint32_t from = to - 1;
  return state->savePhase_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

CloseAfterSaveHandle SaveTaskLease::Complete() {
  if (!std::exchange(ok_, false) || !anchor_) return {};
  std::lock_guard<std::mutex> anchorLock(anchor_->mutex);
  ActiveTaskState* state = anchor_->state;
  if (!state) return {};
  ActiveTaskState::DualLock lock(*state);
  if (!state->EndSaveLocked(saveId_)) return {};
  return state->ResolveSaveEndLocked(saveId_, true);
}

PendingCommand TakeCloseAfterSave(const CloseAfterSaveHandle& handle) {
  if (!handle.anchor) return {};
  std::lock_guard<std::mutex> anchorLock(handle.anchor->mutex);
  ActiveTaskState* state = handle.anchor->state;
  if (!state) return {};
  ActiveTaskState::DualLock lock(*state);
  PendingCommand taken = state->TakeRecordLocked(handle.saveId);
  if (!taken.present) state->ReleaseClaimLocked(handle.saveId);
  return taken;
}

// ---- Arbitration -------------------------------------------------------------

ArbitrationResult ArbitrateCommand(ActiveTaskState& state, const CommandSnapshot& snapshot, CommandKind command) {
  PolicyResult policy = LookupCommandPolicy(snapshot, command);
  if (policy.decision == PolicyDecision::SaveThenClose) {
    CommandSnapshot current = snapshot;
    bool registered = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::uint64_t saveId = current.running == TaskKind::Save ? current.saveId : 0;
      const PendingCloseRegistration outcome = state.RegisterPendingClose(command, current.running, saveId);
      if (outcome != PendingCloseRegistration::Stale) {
        registered = true;
        break;
      }
      if (attempt == 2) break;
      current = state.TakeSnapshot(snapshot.fullTier);
      policy = LookupCommandPolicy(current, command);
      if (policy.decision != PolicyDecision::SaveThenClose) {
        registered = true;  // the fresh decision stands on its own
        break;
      }
    }
    if (!registered) {
      policy = PolicyResult{PolicyDecision::Refuse, TaskKind::Idle, foundation_reason::kStaleCommandState};
    }
  }

  ArbitrationResult result;
  result.command = command;
  result.decision = policy.decision;
  result.policyTaskKind = policy.taskKind;
  result.reason = policy.reason;
  result.taskKind = policy.taskKind;
  switch (policy.decision) {
    case PolicyDecision::Allow:
      result.run = policy.taskKind != TaskKind::Idle;
      result.start = TaskStartRecord{policy.taskKind, 0, true, false};
      break;
    case PolicyDecision::Refuse:
      result.refusal = RefusalClass::Busy;
      break;
    case PolicyDecision::SaveThenClose:
      result.refusal = RefusalClass::SaveThenClose;
      break;
    case PolicyDecision::LatestWins:
    case PolicyDecision::RestartOnInputChange:
      result.run = true;
      result.latestWins = true;
      if (policy.taskKind != TaskKind::Idle) result.generation = state.AdvanceLatestWinsGeneration(policy.taskKind);
      result.start = TaskStartRecord{policy.taskKind, result.generation, true, true};
      break;
    case PolicyDecision::Drain:
      result.drain = true;
      break;
    case PolicyDecision::RefuseWhileExporting:
      result.refusal = RefusalClass::ExportRunning;
      break;
    case PolicyDecision::CancelRunning: {
      result.cancel = true;
      const TaskKind running = snapshot.running;
      if (HasExclusiveState(running) || running == TaskKind::FullTierUpgrade) {
        result.cancelTargetPresent = true;
        result.cancelTarget = running;
        result.cancelTargetKind = running;
      }
      break;
    }
  }
  return result;
}

}  // namespace vell
