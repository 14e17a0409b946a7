// Reading a bundle's revision chain: a walk from "project.ktpr" forward that
// checks every record, stops at the end of the chain or before the first
// damaged record, and proves by a closing readback that no accepted record
// file changed while the chain was read. Reading never changes the bundle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/anchored_directory.h"
#include "project/project_bundle_state.h"

namespace vell {

inline constexpr char kRevisionRecoveredMessage[] =
    "recovered earlier project revision; damaged successor was preserved; save to a new bundle";
inline constexpr char kRevisionRootInvalidMessage[] = "project root record is invalid";
inline constexpr char kRevisionHistoryExceedsReadBudgetMessage[] = "project revision history exceeds read budget";
inline constexpr char kRevisionChainChangedMessage[] = "project revision chain changed during readback";
inline constexpr char kRevisionReadIncompleteMessage[] = "project revision read could not be completed";

// Budgets of the display-name lookup; opening and saving read with the chain
// limits of revision_record.h.
inline constexpr std::uint64_t kDisplayNameRecordBudget = 64;
inline constexpr std::uint64_t kDisplayNameByteBudget = 65536;

struct ProjectRevisionReadResult {
  bool ok = false;      // a chain of at least one intact record was read
  bool absent = false;  // the bundle has no "project.ktpr"
  std::vector<std::uint8_t> payload;  // of the newest accepted record, when ok
  std::shared_ptr<const ChainProjectBundleState> state;  // when ok
  // Empty, a failure text, or the recovery notice when ok after a recovery.
  std::string message;
};

// Walks the chain of the bundle directory, reading at most `maxRecordCount`
// records and `byteBudget` bytes of record files. A damaged or unchained
// successor of an intact record is a recovery (ok, with the state marked
// recovered and requiring a new bundle), a damaged root a failure; a record
// beyond either budget is a failure.
ProjectRevisionReadResult ReadProjectRevisions(const AnchoredDirectoryPtr& bundleAnchor,
                                               std::uint64_t maxRecordCount, std::uint64_t byteBudget);

}  // namespace vell
