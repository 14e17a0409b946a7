// Appending one revision record to a bundle's chain: optimistic concurrency
// against the chain state a document was loaded from, an exclusive publish
// of the new record, and a readback that proves it became the head.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/anchored_directory.h"
#include "project/project_bundle_state.h"

namespace vell {

inline constexpr char kRevisionChangedSinceLoadMessage[] =
    "project changed since load or last save; reopen before saving";
inline constexpr char kRevisionRecoveredNeedsNewBundleMessage[] = "recovered project must be saved to a new bundle";
inline constexpr char kRevisionHistoryBudgetMessage[] = "project history budget reached; save to a new bundle";
inline constexpr char kRevisionInvalidPayloadMessage[] = "invalid project revision payload";
inline constexpr char kRevisionNotReconciledMessage[] =
    "project commit could not be reconciled; preserve bundle and reopen";
inline constexpr char kRevisionWriteIncompleteMessage[] = "project revision write could not be completed";

// Working files an interrupted write left in a bundle are removed before the
// next write once they are this old, so a write still running elsewhere
// keeps its own.
inline constexpr std::chrono::seconds kBundleLeftoverMinimumAge{3600};

// Outcomes of WriteProjectRevision.
inline constexpr int kRevisionNotAppended = 0;
inline constexpr int kRevisionAppended = 1;            // durable and confirmed by readback
inline constexpr int kRevisionAppendedNotDurable = 2;  // confirmed by readback, durability unconfirmed
inline constexpr int kRevisionIndeterminate = 3;       // the append or the readback did not confirm

struct ProjectRevisionWriteResult {
  int status = kRevisionNotAppended;
  // Only a save into a new bundle can cure the refusal.
  bool needsNewBundle = false;
  // The chain read back after a confirmed append.
  std::shared_ptr<const ChainProjectBundleState> newState;
  std::string message;
};

// Appends `payload` as the successor of the head the document was loaded
// from (`loadedState`, a chain-kind state; none, or a state of another kind,
// when the document knows no chain, so the record becomes the root of a
// bundle without one). The record's format is the larger of
// `requestedFormat` and the current head's.
ProjectRevisionWriteResult WriteProjectRevision(const AnchoredDirectoryPtr& bundleAnchor,
                                                const ProjectBundleStatePtr& loadedState,
                                                const std::vector<std::uint8_t>& payload, int requestedFormat);

// Whether the bundle of `state` can take no further revision of `jsonSize`
// bytes, so that a save has to go to a new bundle. False without a state or
// for a JSON too large to save at all.
bool ProjectSaveNeedsNewBundle(const ProjectBundleStatePtr& state, std::uint64_t jsonSize);

}  // namespace vell
