// The reason texts the foundation writes into its results: the command
// arbitration's decisions, the admission statuses and the file services'
// refusals, one list for the whole layer. Callers and logs compare them as
// text, so a text never changes once it has shipped; add a new one instead.
// (The foundation writes "cancelled"; the engine's input layer writes
// "canceled".)
#pragma once

namespace vell::foundation_reason {

inline constexpr const char* kAcquired = "acquired";
inline constexpr const char* kAePolicyKeepsCalibration = "ae_policy_keeps_calibration";
inline constexpr const char* kAePolicyLatestWins = "ae_policy_latest_wins";
inline constexpr const char* kAllowed = "allowed";
inline constexpr const char* kBackgroundYields = "background_yields";
inline constexpr const char* kBudgetUnavailable = "budget_unavailable";
inline constexpr const char* kCalibrationCloseDrain = "calibration_close_drain";
inline constexpr const char* kCalibrationInputChanged = "calibration_input_changed";
inline constexpr const char* kCalibrationRunning = "calibration_running";
inline constexpr const char* kCancelExport = "cancel_export";
inline constexpr const char* kCancelFlatFieldGeneration = "cancel_flat_field_generation";
inline constexpr const char* kCancelTrichromeImport = "cancel_trichrome_import";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kDeferred = "deferred";
inline constexpr const char* kDemaskCloseDrain = "demask_close_drain";
inline constexpr const char* kDemaskInputChanged = "demask_input_changed";
inline constexpr const char* kDemaskLatestWins = "demask_latest_wins";
inline constexpr const char* kDemaskRunning = "demask_running";
inline constexpr const char* kExportRunning = "export_running";
inline constexpr const char* kExportRunningClose = "export_running_close";
inline constexpr const char* kExportRunningMutation = "export_running_mutation";
inline constexpr const char* kExportTakesFullTierMutex = "export_takes_full_tier_mutex";
inline constexpr const char* kFlatFieldGenerationCloseDrain = "flat_field_generation_close_drain";
inline constexpr const char* kFlatFieldGenerationRunning = "flat_field_generation_running";
inline constexpr const char* kFullTierUpgradeBackground = "full_tier_upgrade_background";
inline constexpr const char* kFullTierUpgradeStaleDrop = "full_tier_upgrade_stale_drop";
inline constexpr const char* kInvalidRequest = "invalid_request";
inline constexpr const char* kLatestWinsPreview = "latest_wins_preview";
inline constexpr const char* kNoActiveTask = "no_active_task";
inline constexpr const char* kPreviewCanStaleDrop = "preview_can_stale_drop";
inline constexpr const char* kRetainedCapacityUnavailable = "retained_capacity_unavailable";
inline constexpr const char* kSaveRunning = "save_running";
inline constexpr const char* kSaveThenClose = "save_then_close";
inline constexpr const char* kStaleCommandState = "stale_command_state";
inline constexpr const char* kTemporaryAtomicCleanupUnsupported = "temporary_atomic_cleanup_unsupported";
inline constexpr const char* kTimedOut = "timed_out";
inline constexpr const char* kTrichromeImportCloseDrain = "trichrome_import_close_drain";
inline constexpr const char* kTrichromeImportRunning = "trichrome_import_running";
inline constexpr const char* kUnsupportedActiveTask = "unsupported_active_task";

}  // namespace vell::foundation_reason
