#include "project/revision_chain_reader.h"

#include <algorithm>

#include "foundation/files/anchored_file.h"
#include "platform/fault_seam.h"
#include "project/revision_record.h"

namespace vell {
namespace {

// One accepted record, as it must still be found by the closing readback.
struct RevisionReadbackEntry {
  FileIdentity identity;
  std::string name;
  std::string sha256;
  std::uint64_t bound = 0;
};

ProjectRevisionReadResult Failure(std::string message) {
  ProjectRevisionReadResult result;
  result.message = std::move(message);
  return result;
}

bool StillUnchanged(const AnchoredDirectoryPtr& anchor, const RevisionReadbackEntry& entry) {
  AnchoredFile again;
  return ReadRetainedChildFile(anchor, entry.name, entry.bound, &again, nullptr) == kRetainedChildCaptured &&
         again.identity == entry.identity && again.sha256 == entry.sha256;
}

}  // namespace

ProjectRevisionReadResult ReadProjectRevisions(const AnchoredDirectoryPtr& bundleAnchor,
                                               std::uint64_t maxRecordCount, std::uint64_t byteBudget) {
  try {
    auto state = std::make_shared<ChainProjectBundleState>(bundleAnchor);
    std::vector<RevisionReadbackEntry> readback;
    std::vector<std::uint8_t> payload;
    std::string message;
    for (;;) {
      std::uint64_t bound = byteBudget > state->totalBytes ? byteBudget - state->totalBytes : 0;
      bound = std::min(bound, kMaxRevisionRecordBytes);
      if (state->recordCount >= maxRecordCount) bound = 0;

      const std::string name = RevisionFileName(state->headHash);
      AnchoredFile file;
      std::string text;
      const int captured = ReadRetainedChildFile(bundleAnchor, name, bound, &file, &text);
      if (captured == kRetainedChildMissing) {
        if (state->recordCount == 0) {
          ProjectRevisionReadResult absent;
          absent.absent = true;
          return absent;
        }
        break;
      }
      if (captured != kRetainedChildCaptured) return Failure(text);
      if (state->recordCount >= maxRecordCount) return Failure(kRevisionHistoryExceedsReadBudgetMessage);

      std::vector<std::uint8_t> bytes;
      if (!ReadVerifiedFile(file, &bytes, bound, &text)) return Failure(text);
      ParsedRevisionRecord record;
      if (!DecodeRevisionRecord(bytes, &record) || record.parentHash != state->headHash) {
        if (state->recordCount == 0) return Failure(kRevisionRootInvalidMessage);
        state->recovered = true;
        state->requiresNewBundle = true;
        message = kRevisionRecoveredMessage;
        break;
      }
      if (state->recordCount == 0) {
        state->rootFormat = record.format;
        state->rootHash = record.recordHash;
        state->rootRecord = CopyAnchoredFile(file);
      }
      readback.push_back({file.identity, name, file.sha256, file.size_limit});
      state->headFormat = record.format;
      state->headHash = std::move(record.recordHash);
      state->headRecord = std::move(file);
      state->totalBytes += bytes.size();
      state->recordCount += 1;
      payload = std::move(record.payload);
    }

    platform::FaultAt("project_revisions.readback");
    for (const RevisionReadbackEntry& entry : readback) {
      if (!StillUnchanged(bundleAnchor, entry)) return Failure(kRevisionChainChangedMessage);
    }
    ProjectRevisionReadResult result;
    result.ok = true;
    result.payload = std::move(payload);
    result.state = std::move(state);
    result.message = std::move(message);
    return result;
  } catch (...) {
    return Failure(kRevisionReadIncompleteMessage);
  }
}

}  // namespace vell
