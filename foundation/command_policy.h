// The command scheduling policy: which command may run while which task
// runs. A fixed table keyed by (running task, arriving command) answers with
// a decision, the task kind the command starts and a reason code.
#pragma once

#include <cstdint>
#include <string_view>

namespace vell {

// The kind of work that runs, or that a command starts.
enum class TaskKind : std::int32_t {
  Idle = 0,
  Preview = 1,
  Calibration = 2,
  Demask = 3,
  Export = 4,
  Save = 5,
  TrichromeImport = 6,
  FlatFieldGeneration = 7,
  FullTierUpgrade = 8,
  Background = 9,
  BackgroundOther = 10,
};
inline constexpr std::int32_t kTaskKindCount = 11;

enum class CommandKind : std::int32_t {
  Preview = 0,
  Selection = 1,
  FrameGeometryEdit = 2,
  CompositionEdit = 3,
  ProjectEdit = 4,
  ExportSettingsEdit = 5,
  DisplayRefresh = 6,
  Calibration = 7,
  DemaskRefresh = 8,
  DemaskApply = 9,
  DemaskClear = 10,
  Export = 11,
  ExportCancel = 12,
  TrichromeImport = 13,
  TrichromeImportCancel = 14,
  FlatFieldGeneration = 15,
  FlatFieldGenerationCancel = 16,
  Save = 17,
  Close = 18,
  Quit = 19,
  BackgroundWork = 20,
  BackgroundWorkOther = 21,
  AutoExposurePolicyEdit = 22,
};
inline constexpr std::int32_t kCommandKindCount = 23;

enum class PolicyDecision : std::int32_t {
  Allow = 0,
  Refuse = 1,                // the project is busy
  SaveThenClose = 2,         // carried out when the running save ends
  LatestWins = 3,            // runs and supersedes older work of its kind
  RestartOnInputChange = 4,  // changes the input of the running work, which restarts
  Drain = 5,                 // runs once the running work has drained
  RefuseWhileExporting = 6,  // refused because an export runs
  CancelRunning = 7,         // cancels the running task
};

enum class RefusalClass : std::int32_t {
  None = 0,
  Busy = 1,
  SaveThenClose = 2,
  ExportRunning = 3,
};

struct PolicyResult {
  PolicyDecision decision = PolicyDecision::Refuse;
  TaskKind taskKind = TaskKind::Idle;
  std::string_view reason;  // static lower_snake_case text
};

// What the caller observed before asking.
struct CommandSnapshot {
  TaskKind running = TaskKind::Idle;
  bool fullTier = false;          // a full-resolution tier upgrade is in progress
  std::uint32_t savePhase = 0;    // only while a save runs
  std::uint64_t saveId = 0;       // only while a save runs
};

// Pure; reads only `snapshot.running`. Allocates nothing.
PolicyResult LookupCommandPolicy(const CommandSnapshot& snapshot, CommandKind command);

// The task kind a command starts; Idle for codes outside the table.
TaskKind CommandTaskKind(CommandKind command);

std::string_view TaskKindName(TaskKind kind);
std::string_view CommandKindName(CommandKind command);
std::string_view PolicyDecisionName(PolicyDecision decision);

}  // namespace vell
