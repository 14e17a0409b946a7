// Reclaim outside write admission: on project activation (back under the
// policy's limits) and for another component's scratch space; and the purge
// of the active project's own roll cache folder.
#include <sys/stat.h>

#include <QLockFile>
#include <QString>

#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "cache/cache_inventory_scan.h"
#include "cache/cache_lease_files.h"
#include "cache/cache_path_rules.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "cache/service/cache_service.h"
#include "cache/service/cache_usage_snapshot.h"
#include "cache/service/cache_write_journal.h"
#include "foundation/memory/saturating_bytes.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kActivationCatalogMaxBytes = 1048576;
constexpr std::int64_t kActivationCatalogMaxEntries = 4096;
constexpr int kScratchLockWaitMs = 100;

bool Cancelled(const CacheCancelCheck& cancel) { return cancel && cancel(); }

// A root a deleting pass may work on: the default root, or one that is
// owned and carries its marker; either way made ready.
bool RootReadyForDeletion(const CacheRootLocation& location, const std::string& root_id) {
  if (!location.isDefault && !IsOwnedCacheRootWithMarker(location.effective, root_id)) return false;
  return EnsureCacheRoot(location.effective, root_id) == kCacheRootReady;
}

}  // namespace

void CacheService::Reclaim(const CacheRootLocation& location, const CachePolicy& policy, const CacheRootLock& lock,
                           std::uint64_t requested_bytes, const CacheCancelCheck& cancel) {
  if (policy.mode == kCachePolicyOff || Cancelled(cancel)) return;
  const fs::path& root = location.effective;
  if (root.empty()) return;
  const CacheVolumeInfo volume = probe_->Probe(root);
  if (!volume.ready || volume.readOnly) return;
  if (!location.volumeId.empty() && !volume.volumeId.empty() && location.volumeId != volume.volumeId) return;
  const std::string root_id = CacheRootIdOf(location);
  if (!RootReadyForDeletion(location, root_id)) return;
  struct stat st {};
  if (::lstat(CacheWriteJournalPath(root).c_str(), &st) == 0 || errno != ENOENT) return;

  const bool scratch = requested_bytes > 0;
  const CacheCatalogRoot catalog_root{root, root_id};
  CacheCatalogResult loaded =
      scratch ? LoadCacheCatalog(catalog_root)
              : LoadCacheCatalog(catalog_root, kActivationCatalogMaxBytes, kActivationCatalogMaxEntries);
  if (loaded.status != kCatalogOk) return;
  std::vector<CacheInventoryEntry> entries = std::move(loaded.catalog.entries);

  std::uint64_t needed = 0;
  if (scratch) {
    if (volume.availableBytes >= requested_bytes) return;
    needed = requested_bytes - volume.availableBytes;
  } else {
    const CacheAdmissionEvaluation evaluation =
        EvaluateCacheAdmission(policy, BuildCacheUsageSnapshot(location, volume, entries), {});
    if (evaluation.decision != kCacheNeedsReclaim) return;
    needed = evaluation.reclaimBytes;
  }
  if (Cancelled(cancel)) return;

  const CacheReclaimSelection selection = SelectReclaimCandidates(MarkProtectedEntries(entries), needed);
  if (selection.entries.empty() || !WriteCacheWriteJournal(root)) return;
  const CacheDeletionResult removed = DeleteCacheEntries(root, root_id, selection.entries, lock, {}, cancel);
  if (removed.status >= kCacheDeletionInvalidRoot) return;

  std::set<std::string> selected;
  for (const CacheInventoryEntry& entry : selection.entries) selected.insert(entry.path.generic_string());
  std::erase_if(entries, [&](const CacheInventoryEntry& entry) {
    if (selected.count(entry.path.generic_string()) == 0) return false;
    struct stat entry_st {};
    return ::lstat((root / entry.path).c_str(), &entry_st) != 0 && errno == ENOENT;
  });
  if (CommitCacheCatalog(catalog_root, entries, lock).status != kCatalogOk) return;
  RemoveCacheWriteJournal(root);
  if (removed.deletedBytes == 0) return;

  CacheRootSnapshot snapshot = BuildCacheUsageSnapshot(location, probe_->Probe(root), entries);
  const std::uint64_t reclaimable = SumUnprotectedBytes(entries);
  {
    std::lock_guard guard(mutex_);
    automatic_reclaimed_bytes_ = SatAdd(automatic_reclaimed_bytes_, removed.deletedBytes);
    if (!operation_busy_ && snapshot_.location.effective == root) {
      snapshot.location = snapshot_.location;
      snapshot_ = std::move(snapshot);
      reclaimable_bytes_ = reclaimable;
    }
  }
  const std::string reclaimed = FormatUnsigned(removed.deletedBytes);
  const std::string requested = FormatUnsigned(requested_bytes);
  EmitStructuredEvent(kCacheStorageEventCategory,
                      {{"event", "reclaim"},
                       {"trigger", scratch ? "required_scratch" : "project_activation"},
                       {"result", removed.status == kCacheDeletionStopped ? "cancelled" : "ok"},
                       {"reclaimed_bytes", reclaimed},
                       {"requested_bytes", requested},
                       {"root_id", root_id}});
  QueueSignals(kQueueSnapshot | kQueueDiagnostics);
}

void ScratchReclaimCallback::operator()(const fs::path& scratch_path, std::uint64_t requested_bytes,
                                        const CacheCancelCheck& cancel) const {
  if (handle_ == nullptr) return;
  std::lock_guard handle_lock(handle_->mutex);
  CacheService* service = handle_->service;
  if (service == nullptr || requested_bytes == 0 || Cancelled(cancel)) return;
  CacheRootLocation location;
  CachePolicy policy;
  {
    std::lock_guard lock(service->mutex_);
    if (service->operation_busy_ || service->policy_.mode == kCachePolicyOff) return;
    location = service->snapshot_.location;
    policy = service->policy_;
  }
  if (location.effective.empty() || !service->probe_->SameVolume(scratch_path, location.effective)) return;
  CacheRootLock root_lock(location.effective);
  if (!root_lock.TryLock(kScratchLockWaitMs, false) || Cancelled(cancel)) return;
  {
    std::lock_guard lock(service->mutex_);
    if (service->operation_busy_ || service->snapshot_.location.effective != location.effective ||
        service->policy_.mode == kCachePolicyOff) {
      return;
    }
    policy = service->policy_;
    ++service->outstanding_work_;
  }
  struct EndWork {
    CacheService* service;
    ~EndWork() { service->EndOutstandingWork(); }
  } end_work{service};
  service->Reclaim(location, policy, root_lock, requested_bytes, cancel);
}

bool CacheService::PurgeActiveProjectCache(const fs::path& folder, const CacheLease* caller_lease) {
  CacheRootLocation location;
  fs::path relative;
  std::string active_name;
  {
    std::lock_guard lock(mutex_);
    if (operation_busy_ || admissions_in_progress_ != 0 || outstanding_work_ != 0 || active_lock_file_ == nullptr) {
      return false;
    }
    location = snapshot_.location;
    relative = active_relative_path_;
    active_name = fs::path(active_lock_file_->fileName().toStdString()).filename().string();
  }
  const fs::path& root = location.effective;
  if (!IsRollCacheFolderName(relative) || root / relative != folder) return false;
  const std::string root_id = CacheRootIdOf(location);
  if (!RootReadyForDeletion(location, root_id)) return false;
  CacheRootLock root_lock(root);
  if (!root_lock.TryLock(0, false)) return false;

  std::set<std::string> own_names{active_name};
  if (caller_lease != nullptr && caller_lease->owner() == this && caller_lease->relativePath() == relative) {
    own_names.insert(caller_lease->lockFilePath().filename().string());
  }
  const std::optional<fs::path> lease_folder = CacheLeaseFolder(root, relative);
  struct stat st {};
  if (!lease_folder || ::lstat(lease_folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  {
    std::error_code ec;
    fs::directory_iterator it(*lease_folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return false;
      const fs::path path = it->path();
      if (IsAppleDoubleFile(path)) continue;
      struct stat item {};
      if (::lstat(path.c_str(), &item) != 0 || !S_ISREG(item.st_mode) || path.extension() != kCacheLeaseFileSuffix) {
        return false;
      }
      if (own_names.count(path.filename().string()) != 0) continue;
      QLockFile probe(QString::fromStdString(path.string()));
      probe.setStaleLockTime(0);
      if (!probe.tryLock(0)) return false;  // another live holder
      probe.unlock();
    }
    if (ec) return false;
  }

  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  CacheInventory scan = ScanCacheDirectory(folder);
  if (scan.status != kCacheScanComplete || scan.linkCount > 0 || scan.unsafeCount > 0) return false;
  for (CacheInventoryEntry& entry : scan.entries) entry.path = relative / entry.path;
  std::vector<CacheInventoryEntry> entries = claims_->Annotate(std::move(scan.entries));
  for (CacheInventoryEntry& entry : entries) {
    if (entry.inUse || entry.beingWritten) return false;
    entry.leased = false;
  }
  if (!WriteCacheWriteJournal(root)) return false;
  const CacheDeletionResult removed = DeleteCacheEntries(root, root_id, entries, root_lock);
  // The catalog is rebuilt from the disk by the next refresh, which also
  // removes the journal; until then waiting admissions repair it.
  RequestBackgroundRescan();
  return removed.status == kCacheDeletionDone && removed.skippedCount == 0;
}

}  // namespace vell
