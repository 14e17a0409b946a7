#include "project/bundle_name_reservation.h"

#include <QString>
#include <QUuid>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/durable_file_conventions.h"

namespace vell {
namespace {

// "<stem> - " and the first 12 characters of a fresh random UUID.
std::filesystem::path AlternativeCandidate(const std::filesystem::path& requested) {
  const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(12);
  std::string name = requested.stem().string();
  name += " - ";
  name += suffix.toStdString();
  name += kProjectBundleExtension;
  return requested.parent_path() / name;
}

}  // namespace

bool ReserveProjectBundleName(const std::filesystem::path& requestedPath, std::string* outPath,
                              std::vector<CreatedEntryGuard>* createdEntries, std::string* message,
                              ProjectBundleStatePtr* outState) {
  if (outPath == nullptr || createdEntries == nullptr || !createdEntries->empty() ||
      requestedPath.filename().empty()) {
    SetErrorText(message, kBundleReservationInvalidMessage);
    return false;
  }
  try {
    for (int attempt = 0; attempt < kBundleReservationCandidates; ++attempt) {
      const std::filesystem::path candidate = attempt == 0 ? requestedPath : AlternativeCandidate(requestedPath);
      std::vector<CreatedEntryGuard> local;
      std::string text;
      AnchoredDirectoryPtr anchor = EnsureAnchoredDirectory(candidate, &local, &text, kCreateDirect);
      if (!anchor) {
        SetErrorText(message, text);
        return false;
      }
      if (!local.empty() && local.back().identity == anchor->identity) {
        ProjectBundleStatePtr state = MakeCreatedProjectBundleState(anchor);
        *outPath = anchor->path.string();
        *createdEntries = std::move(local);
        if (outState) *outState = std::move(state);
        if (message) message->clear();
        return true;
      }
      for (CreatedEntryGuard& guard : local) guard.Dismiss();
    }
  } catch (...) {
    SetErrorText(message, kBundleReservationFailedMessage);
    return false;
  }
  SetErrorText(message, kBundleReservationExhaustedMessage);
  return false;
}

}  // namespace vell
