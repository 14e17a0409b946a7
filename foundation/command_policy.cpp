#include "foundation/command_policy.h"

#include "foundation/foundation_reasons.h"

namespace vell {
namespace {

using C = CommandKind;
using D = PolicyDecision;
using T = TaskKind;

constexpr PolicyResult Result(D decision, T kind, std::string_view reason) { return {decision, kind, reason}; }

bool IsCloseOrQuit(C c) { return c == C::Close || c == C::Quit; }

bool IsInputEdit(C c) { return c == C::FrameGeometryEdit || c == C::CompositionEdit || c == C::ProjectEdit; }

// The fourteen commands a running trichrome import or flat-field generation
// refuses.
bool IsRefusedByExclusiveImport(C c) {
  switch (c) {
    case C::Selection:
    case C::FrameGeometryEdit:
    case C::CompositionEdit:
    case C::ProjectEdit:
    case C::ExportSettingsEdit:
    case C::Calibration:
    case C::DemaskRefresh:
    case C::DemaskApply:
    case C::DemaskClear:
    case C::Export:
    case C::TrichromeImport:
    case C::FlatFieldGeneration:
    case C::Save:
    case C::AutoExposurePolicyEdit:
      return true;
    default:
      return false;
  }
}

}  // namespace

TaskKind CommandTaskKind(CommandKind command) {
  switch (command) {
    case C::Preview:
    case C::FrameGeometryEdit:
    case C::CompositionEdit:
    case C::ProjectEdit:
    case C::DisplayRefresh:
      return T::Preview;
    case C::Calibration: return T::Calibration;
    case C::DemaskRefresh:
    case C::DemaskApply:
      return T::Demask;
    case C::Export: return T::Export;
    case C::TrichromeImport: return T::TrichromeImport;
    case C::FlatFieldGeneration: return T::FlatFieldGeneration;
    case C::Save: return T::Save;
    case C::BackgroundWork: return T::Background;
    case C::BackgroundWorkOther: return T::BackgroundOther;
    case C::Selection:
    case C::ExportSettingsEdit:
    case C::DemaskClear:
    case C::ExportCancel:
    case C::TrichromeImportCancel:
    case C::FlatFieldGenerationCancel:
    case C::Close:
    case C::Quit:
    case C::AutoExposurePolicyEdit:
      return T::Idle;
  }
  return T::Idle;
}

PolicyResult LookupCommandPolicy(const CommandSnapshot& snapshot, CommandKind c) {
  const T own = CommandTaskKind(c);
  switch (snapshot.running) {
    case T::Idle:
      if (c == C::ExportCancel || c == C::TrichromeImportCancel || c == C::FlatFieldGenerationCancel) {
        return Result(D::Refuse, T::Idle, foundation_reason::kNoActiveTask);
      }
      return Result(D::Allow, own, foundation_reason::kAllowed);

    case T::Preview:
      if (c == C::Preview || IsInputEdit(c) || c == C::DisplayRefresh) {
        return Result(D::LatestWins, T::Preview, foundation_reason::kLatestWinsPreview);
      }
      return Result(D::Allow, own, foundation_reason::kPreviewCanStaleDrop);

    case T::Calibration:
      if (IsInputEdit(c)) {
        return Result(D::RestartOnInputChange, T::Calibration, foundation_reason::kCalibrationInputChanged);
      }
      if (c == C::Calibration || c == C::DemaskApply || c == C::Export || c == C::TrichromeImport) {
        return Result(D::Refuse, T::Idle, foundation_reason::kCalibrationRunning);
      }
      if (IsCloseOrQuit(c)) return Result(D::Drain, T::Idle, foundation_reason::kCalibrationCloseDrain);
      if (c == C::AutoExposurePolicyEdit) {
        return Result(D::Allow, T::Idle, foundation_reason::kAePolicyKeepsCalibration);
      }
      return Result(D::Allow, own, foundation_reason::kAllowed);

    case T::Demask:
      if (c == C::FrameGeometryEdit || c == C::CompositionEdit) {
        return Result(D::LatestWins, T::Demask, foundation_reason::kDemaskInputChanged);
      }
      if (c == C::ProjectEdit || c == C::DemaskRefresh || c == C::DemaskApply) {
        return Result(D::LatestWins, T::Demask, foundation_reason::kDemaskLatestWins);
      }
      if (c == C::Export) return Result(D::Refuse, T::Idle, foundation_reason::kDemaskRunning);
      if (IsCloseOrQuit(c)) return Result(D::Drain, T::Idle, foundation_reason::kDemaskCloseDrain);
      if (c == C::AutoExposurePolicyEdit) {
        return Result(D::LatestWins, T::Demask, foundation_reason::kAePolicyLatestWins);
      }
      return Result(D::Allow, own, foundation_reason::kAllowed);

    case T::Export:
      switch (c) {
        case C::Export:
          return Result(D::Refuse, T::Idle, foundation_reason::kExportRunning);
        case C::ExportCancel:
          return Result(D::CancelRunning, T::Idle, foundation_reason::kCancelExport);
        case C::Close:
        case C::Quit:
          return Result(D::RefuseWhileExporting, T::Idle, foundation_reason::kExportRunningClose);
        case C::Selection:
        case C::FrameGeometryEdit:
        case C::CompositionEdit:
        case C::ProjectEdit:
        case C::ExportSettingsEdit:
        case C::DemaskClear:
        case C::AutoExposurePolicyEdit:
          return Result(D::RefuseWhileExporting, T::Idle, foundation_reason::kExportRunningMutation);
        case C::Calibration:
        case C::DemaskRefresh:
        case C::DemaskApply:
        case C::TrichromeImport:
        case C::FlatFieldGeneration:
        case C::Save:
          return Result(D::Refuse, T::Idle, foundation_reason::kExportRunning);
        default:
          return Result(D::Allow, own, foundation_reason::kAllowed);
      }

    case T::Save:
      if (IsCloseOrQuit(c)) return Result(D::SaveThenClose, T::Idle, foundation_reason::kSaveThenClose);
      return Result(D::Refuse, T::Idle, foundation_reason::kSaveRunning);

    case T::TrichromeImport:
      if (c == C::TrichromeImportCancel) {
        return Result(D::CancelRunning, T::Idle, foundation_reason::kCancelTrichromeImport);
      }
      if (IsCloseOrQuit(c)) return Result(D::Drain, T::Idle, foundation_reason::kTrichromeImportCloseDrain);
      if (IsRefusedByExclusiveImport(c)) return Result(D::Refuse, T::Idle, foundation_reason::kTrichromeImportRunning);
      return Result(D::Allow, own, foundation_reason::kAllowed);

    case T::FlatFieldGeneration:
      if (c == C::FlatFieldGenerationCancel) {
        return Result(D::CancelRunning, T::Idle, foundation_reason::kCancelFlatFieldGeneration);
      }
      if (IsCloseOrQuit(c)) return Result(D::Drain, T::Idle, foundation_reason::kFlatFieldGenerationCloseDrain);
      if (IsRefusedByExclusiveImport(c)) {
        return Result(D::Refuse, T::Idle, foundation_reason::kFlatFieldGenerationRunning);
      }
      return Result(D::Allow, own, foundation_reason::kAllowed);

    case T::FullTierUpgrade:
      if (c == C::Export) return Result(D::Allow, T::Export, foundation_reason::kExportTakesFullTierMutex);
      if (IsCloseOrQuit(c)) return Result(D::Drain, T::Idle, foundation_reason::kFullTierUpgradeStaleDrop);
      return Result(D::Allow, own, foundation_reason::kFullTierUpgradeBackground);

    case T::Background:
    case T::BackgroundOther:
      return Result(D::Allow, own, foundation_reason::kBackgroundYields);
  }
  return Result(D::Refuse, T::Idle, foundation_reason::kUnsupportedActiveTask);
}

std::string_view TaskKindName(TaskKind kind) {
  switch (kind) {
    case T::Idle: return "idle";
    case T::Preview: return "preview";
    case T::Calibration: return "calibration";
    case T::Demask: return "demask";
    case T::Export: return "export";
    case T::Save: return "save";
    case T::TrichromeImport: return "trichrome_import";
    case T::FlatFieldGeneration: return "flat_field_generation";
    case T::FullTierUpgrade: return "full_tier_upgrade";
    case T::Background: return "background";
    case T::BackgroundOther: return "background_other";
  }
  return "unknown";
}

std::string_view CommandKindName(CommandKind command) {
  switch (command) {
    case C::Preview: return "preview";
    case C::Selection: return "selection";
    case C::FrameGeometryEdit: return "frame_geometry_edit";
    case C::CompositionEdit: return "composition_edit";
    case C::ProjectEdit: return "project_edit";
    case C::ExportSettingsEdit: return "export_settings_edit";
    case C::DisplayRefresh: return "display_refresh";
    case C::Calibration: return "calibration";
    case C::DemaskRefresh: return "demask_refresh";
    case C::DemaskApply: return "demask_apply";
    case C::DemaskClear: return "demask_clear";
    case C::Export: return "export";
    case C::ExportCancel: return "export_cancel";
    case C::TrichromeImport: return "trichrome_import";
    case C::TrichromeImportCancel: return "trichrome_import_cancel";
    case C::FlatFieldGeneration: return "flat_field_generation";
    case C::FlatFieldGenerationCancel: return "flat_field_generation_cancel";
    case C::Save: return "save";
    case C::Close: return "close";
    case C::Quit: return "quit";
    case C::BackgroundWork: return "background_work";
    case C::BackgroundWorkOther: return "background_work_other";
    case C::AutoExposurePolicyEdit: return "auto_exposure_policy_edit";
  }
  return "unknown";
}

std::string_view PolicyDecisionName(PolicyDecision decision) {
  switch (decision) {
    case D::Allow: return "allow";
    case D::Refuse: return "refuse";
    case D::SaveThenClose: return "save_then_close";
    case D::LatestWins: return "latest_wins";
    case D::RestartOnInputChange: return "restart_on_input_change";
    case D::Drain: return "drain";
    case D::RefuseWhileExporting: return "refuse_while_exporting";
    case D::CancelRunning: return "cancel_running";
  }
  return "unknown";
}

}  // namespace vell
