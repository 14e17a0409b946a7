#include "project/revision_chain_writer.h"

#include <algorithm>

#include "foundation/files/anchored_file.h"
#include "foundation/files/append_once_record.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "project/revision_chain_reader.h"
#include "project/revision_record.h"

namespace vell {
namespace {

ProjectRevisionWriteResult Refusal(const char* message, bool needsNewBundle = false) {
  ProjectRevisionWriteResult result;
  result.needsNewBundle = needsNewBundle;
  result.message = message;
  return result;
}

bool HistoryFull(const ChainProjectBundleState& chain, std::uint64_t recordBytes) {
  return chain.recordCount >= kMaxChainRecords || chain.totalBytes > kMaxChainBytes ||
         kMaxChainBytes - chain.totalBytes < recordBytes;
}

// Whether the chain on disk still is the one the document was loaded from.
bool SameChain(const ChainProjectBundleState& loaded, const ChainProjectBundleState& current) {
  return loaded.rootHash == current.rootHash && loaded.headHash == current.headHash &&
         loaded.rootRecord.identity == current.rootRecord.identity &&
         loaded.headRecord.identity == current.headRecord.identity;
}

}  // namespace

ProjectRevisionWriteResult WriteProjectRevision(const AnchoredDirectoryPtr& bundleAnchor,
                                                const ProjectBundleStatePtr& loadedState,
                                                const std::vector<std::uint8_t>& payload, int requestedFormat) {
  bool append_attempted = false;
  try {
    const ChainProjectBundleState* loaded = AsChainBundleState(loadedState.get());
    if (bundleAnchor) RemoveStaleDurableEntries(bundleAnchor, kBundleLeftoverMinimumAge);

    ProjectRevisionReadResult current = ReadProjectRevisions(bundleAnchor, kMaxChainRecords, kMaxChainBytes);
    if (!current.ok && !current.absent) {
      ProjectRevisionWriteResult failed;
      failed.message = std::move(current.message);
      return failed;
    }
    const bool current_recovered = current.ok && current.state->recovered;
    std::string parent;
    if (loaded == nullptr) {
      if (current_recovered) return Refusal(kRevisionRecoveredNeedsNewBundleMessage, true);
      if (current.ok) return Refusal(kRevisionChangedSinceLoadMessage);
    } else {
      if (loaded->recovered) return Refusal(kRevisionRecoveredNeedsNewBundleMessage, true);
      if (current.absent) return Refusal(kRevisionChangedSinceLoadMessage);
      if (current_recovered) return Refusal(kRevisionRecoveredNeedsNewBundleMessage, true);
      if (!SameChain(*loaded, *current.state)) return Refusal(kRevisionChangedSinceLoadMessage);
      parent = loaded->headHash;
    }

    const int format = std::max(requestedFormat, current.ok ? current.state->headFormat : 1);
    std::vector<std::uint8_t> record;
    std::string record_hash;
    if (!EncodeRevisionRecord(parent, payload, format, &record, &record_hash)) {
      return Refusal(kRevisionInvalidPayloadMessage);
    }
    if (current.ok && HistoryFull(*current.state, record.size())) {
      return Refusal(kRevisionHistoryBudgetMessage, true);
    }

    ProjectRevisionWriteResult result;
    AnchoredFile appended;
    append_attempted = true;
    result.status = AppendOnceRecord(bundleAnchor, RevisionFileName(parent), record, &appended, &result.message);
    if (result.status != kRevisionAppended && result.status != kRevisionAppendedNotDurable) return result;

    ProjectRevisionReadResult reread = ReadProjectRevisions(bundleAnchor, kMaxChainRecords, kMaxChainBytes);
    const bool confirmed = reread.ok && !reread.state->recovered && reread.state->headHash == record_hash &&
                           reread.state->headRecord.identity == appended.identity &&
                           (loaded == nullptr || (reread.state->rootHash == loaded->rootHash &&
                                                  reread.state->rootRecord.identity == loaded->rootRecord.identity));
    if (!confirmed) {
      result.status = kRevisionIndeterminate;
      result.message = kRevisionNotReconciledMessage;
      return result;
    }
    result.newState = std::move(reread.state);
    return result;
  } catch (...) {
    // Once the append has been tried, the record may exist.
    ProjectRevisionWriteResult failed;
    failed.status = append_attempted ? kRevisionIndeterminate : kRevisionNotAppended;
    failed.message = kRevisionWriteIncompleteMessage;
    return failed;
  }
}

bool ProjectSaveNeedsNewBundle(const ProjectBundleStatePtr& state, std::uint64_t jsonSize) {
  if (!state || jsonSize > kMaxRevisionPayloadBytes) return false;
  if (state->requiresNewBundle) return true;
  const ChainProjectBundleState* chain = AsChainBundleState(state.get());
  if (chain == nullptr) return true;
  return HistoryFull(*chain, jsonSize + kRevisionOverheadBytes);
}

}  // namespace vell
