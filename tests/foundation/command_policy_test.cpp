#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/command_policy.h"

namespace vell {
namespace {

using C = CommandKind;
using D = PolicyDecision;
using T = TaskKind;

// Expected cell: the decision, the task kind started ("own" means the
// command's own kind) and the reason.
struct Cell {
  D decision;
  bool ownKind;
  T kind;
  const char* reason;
};

const std::map<std::string, Cell>& Legend() {
  static const std::map<std::string, Cell> legend = {
      {"a", {D::Allow, true, T::Idle, "allowed"}},
      {"nat", {D::Refuse, false, T::Idle, "no_active_task"}},
      {"lwp", {D::LatestWins, false, T::Preview, "latest_wins_preview"}},
      {"psd", {D::Allow, true, T::Idle, "preview_can_stale_drop"}},
      {"cic", {D::RestartOnInputChange, false, T::Calibration, "calibration_input_changed"}},
      {"cr", {D::Refuse, false, T::Idle, "calibration_running"}},
      {"ccd", {D::Drain, false, T::Idle, "calibration_close_drain"}},
      {"aek", {D::Allow, false, T::Idle, "ae_policy_keeps_calibration"}},
      {"dic", {D::LatestWins, false, T::Demask, "demask_input_changed"}},
      {"dlw", {D::LatestWins, false, T::Demask, "demask_latest_wins"}},
      {"dr", {D::Refuse, false, T::Idle, "demask_running"}},
      {"dcd", {D::Drain, false, T::Idle, "demask_close_drain"}},
      {"ael", {D::LatestWins, false, T::Demask, "ae_policy_latest_wins"}},
      {"er", {D::Refuse, false, T::Idle, "export_running"}},
      {"ce", {D::CancelRunning, false, T::Idle, "cancel_export"}},
      {"erc", {D::RefuseWhileExporting, false, T::Idle, "export_running_close"}},
      {"erm", {D::RefuseWhileExporting, false, T::Idle, "export_running_mutation"}},
      {"stc", {D::SaveThenClose, false, T::Idle, "save_then_close"}},
      {"sr", {D::Refuse, false, T::Idle, "save_running"}},
      {"cti", {D::CancelRunning, false, T::Idle, "cancel_trichrome_import"}},
      {"ticd", {D::Drain, false, T::Idle, "trichrome_import_close_drain"}},
      {"tir", {D::Refuse, false, T::Idle, "trichrome_import_running"}},
      {"cff", {D::CancelRunning, false, T::Idle, "cancel_flat_field_generation"}},
      {"ffcd", {D::Drain, false, T::Idle, "flat_field_generation_close_drain"}},
      {"ffr", {D::Refuse, false, T::Idle, "flat_field_generation_running"}},
      {"etf", {D::Allow, false, T::Export, "export_takes_full_tier_mutex"}},
      {"ftd", {D::Drain, false, T::Idle, "full_tier_upgrade_stale_drop"}},
      {"ftb", {D::Allow, true, T::Idle, "full_tier_upgrade_background"}},
      {"by", {D::Allow, true, T::Idle, "background_yields"}},
  };
  return legend;
}

const T kColumns[] = {T::Idle,   T::Preview,         T::Calibration,         T::Demask,
                      T::Export, T::Save,            T::TrichromeImport,     T::FlatFieldGeneration,
                      T::FullTierUpgrade, T::Background, T::BackgroundOther};

struct Row {
  C command;
  T starts;
  std::vector<std::string> cells;  // one per column above
};

// clang-format off
const std::vector<Row>& Grid() {
  static const std::vector<Row> grid = {
      //                                                Idle   Prev   Calib  Demask Export Save   Trichr FlatF  FullT  Bg    BgO
      {C::Preview,                   T::Preview,        {"a",   "lwp", "a",   "a",   "a",   "sr",  "a",   "a",   "ftb", "by", "by"}},
      {C::Selection,                 T::Idle,           {"a",   "psd", "a",   "a",   "erm", "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::FrameGeometryEdit,         T::Preview,        {"a",   "lwp", "cic", "dic", "erm", "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::CompositionEdit,           T::Preview,        {"a",   "lwp", "cic", "dic", "erm", "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::ProjectEdit,               T::Preview,        {"a",   "lwp", "cic", "dlw", "erm", "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::ExportSettingsEdit,        T::Idle,           {"a",   "psd", "a",   "a",   "erm", "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::DisplayRefresh,            T::Preview,        {"a",   "lwp", "a",   "a",   "a",   "sr",  "a",   "a",   "ftb", "by", "by"}},
      {C::Calibration,               T::Calibration,    {"a",   "psd", "cr",  "a",   "er",  "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::DemaskRefresh,             T::Demask,         {"a",   "psd", "a",   "dlw", "er",  "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::DemaskApply,               T::Demask,         {"a",   "psd", "cr",  "dlw", "er",  "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::DemaskClear,               T::Idle,           {"a",   "psd", "a",   "a",   "erm", "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::Export,                    T::Export,         {"a",   "psd", "cr",  "dr",  "er",  "sr",  "tir", "ffr", "etf", "by", "by"}},
      {C::ExportCancel,              T::Idle,           {"nat", "psd", "a",   "a",   "ce",  "sr",  "a",   "a",   "ftb", "by", "by"}},
      {C::TrichromeImport,           T::TrichromeImport,{"a",   "psd", "cr",  "a",   "er",  "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::TrichromeImportCancel,     T::Idle,           {"nat", "psd", "a",   "a",   "a",   "sr",  "cti", "a",   "ftb", "by", "by"}},
      {C::FlatFieldGeneration,       T::FlatFieldGeneration, {"a", "psd", "a",  "a",   "er",  "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::FlatFieldGenerationCancel, T::Idle,           {"nat", "psd", "a",   "a",   "a",   "sr",  "a",   "cff", "ftb", "by", "by"}},
      {C::Save,                      T::Save,           {"a",   "psd", "a",   "a",   "er",  "sr",  "tir", "ffr", "ftb", "by", "by"}},
      {C::Close,                     T::Idle,           {"a",   "psd", "ccd", "dcd", "erc", "stc", "ticd","ffcd","ftd", "by", "by"}},
      {C::Quit,                      T::Idle,           {"a",   "psd", "ccd", "dcd", "erc", "stc", "ticd","ffcd","ftd", "by", "by"}},
      {C::BackgroundWork,            T::Background,     {"a",   "psd", "a",   "a",   "a",   "sr",  "a",   "a",   "ftb", "by", "by"}},
      {C::BackgroundWorkOther,       T::BackgroundOther,{"a",   "psd", "a",   "a",   "a",   "sr",  "a",   "a",   "ftb", "by", "by"}},
      {C::AutoExposurePolicyEdit,    T::Idle,           {"a",   "psd", "aek", "ael", "erm", "sr",  "tir", "ffr", "ftb", "by", "by"}},
  };
  return grid;
}
// clang-format on

TEST(CommandPolicy, EveryCommandAgainstEveryRunningTask) {
  ASSERT_EQ(Grid().size(), static_cast<std::size_t>(kCommandKindCount));
  for (const Row& row : Grid()) {
    EXPECT_EQ(CommandTaskKind(row.command), row.starts) << CommandKindName(row.command);
    ASSERT_EQ(row.cells.size(), std::size(kColumns));
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const Cell& cell = Legend().at(row.cells[i]);
      CommandSnapshot snapshot;
      snapshot.running = kColumns[i];
      const PolicyResult result = LookupCommandPolicy(snapshot, row.command);
      const std::string where =
          std::string(CommandKindName(row.command)) + " while " + std::string(TaskKindName(kColumns[i]));
      EXPECT_EQ(result.decision, cell.decision) << where << ": " << PolicyDecisionName(result.decision);
      EXPECT_EQ(result.taskKind, cell.ownKind ? row.starts : cell.kind) << where;
      EXPECT_EQ(result.reason, cell.reason) << where;
    }
  }
}

TEST(CommandPolicy, ReadsOnlyTheRunningKindAndRefusesUnknownOnes) {
  CommandSnapshot snapshot;
  snapshot.running = T::Idle;
  snapshot.fullTier = true;  // the caller folds this into the running kind
  snapshot.saveId = 9;
  EXPECT_EQ(LookupCommandPolicy(snapshot, C::Close).reason, "allowed");

  snapshot.running = static_cast<T>(42);
  for (std::int32_t c = 0; c < kCommandKindCount; ++c) {
    const PolicyResult result = LookupCommandPolicy(snapshot, static_cast<C>(c));
    EXPECT_EQ(result.decision, D::Refuse);
    EXPECT_EQ(result.taskKind, T::Idle);
    EXPECT_EQ(result.reason, "unsupported_active_task");
  }
  EXPECT_EQ(CommandTaskKind(static_cast<C>(kCommandKindCount)), T::Idle);
  EXPECT_EQ(CommandTaskKind(static_cast<C>(-1)), T::Idle);
}

}  // namespace
}  // namespace vell
