// Write admission: the checks, the root lock, the inventory the budget is
// judged on (repaired on the spot by waiting admissions), reclaim within the
// write's category, the journal and the claims; and the publication of an
// admitted write into the catalog.
#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "cache/cache_inventory_scan.h"
#include "cache/cache_path_rules.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "cache/cache_root_probe.h"
#include "cache/service/cache_service.h"
#include "cache/service/cache_usage_snapshot.h"
#include "cache/service/cache_write_journal.h"
#include "cache/service/cache_write_ticket.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/memory/saturating_bytes.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxBatchEntries = 8;
constexpr std::uint64_t kMaxBatchBytes = 67108864;  // 64 MiB
constexpr int kWaitingAdmissionMs = 5000;
constexpr std::uint64_t kQuickCatalogMaxBytes = 1048576;
constexpr std::int64_t kQuickCatalogMaxEntries = 4096;

constexpr std::string_view kWriteBatchSize = "cache_write_batch_size";
constexpr std::string_view kWriteBatchBytes = "cache_write_batch_bytes";
constexpr std::string_view kWriteEmpty = "cache_write_empty";
constexpr std::string_view kWriteMaintenance = "cache_write_maintenance";
constexpr std::string_view kWriteDisabled = "cache_write_disabled";
constexpr std::string_view kWriteRoot = "cache_write_root";
constexpr std::string_view kWriteVolumeUnavailable = "cache_write_volume_unavailable";
constexpr std::string_view kWriteReadOnly = "cache_write_read_only";
constexpr std::string_view kWriteWrongVolume = "cache_write_wrong_volume";
constexpr std::string_view kWriteOutsideRoot = "cache_write_outside_root";
constexpr std::string_view kWriteBatchDuplicate = "cache_write_batch_duplicate";
constexpr std::string_view kWriteBatchCategory = "cache_write_batch_category";
constexpr std::string_view kWriteMarkerPrefix = "cache_write_marker:";
constexpr std::string_view kWriteBusy = "cache_write_busy";
constexpr std::string_view kWriteRootCanonical = "cache_write_root_canonical";
constexpr std::string_view kWriteParentPrefix = "cache_write_parent:";
constexpr std::string_view kWriteParentEscape = "cache_write_parent_escape";
constexpr std::string_view kWriteTargetLink = "cache_write_target_link";
constexpr std::string_view kWriteReconcileRequired = "cache_write_optional_reconcile_required";
constexpr std::string_view kWriteCatalogUnready = "cache_write_optional_catalog_unready";
constexpr std::string_view kWriteScanPrefix = "cache_write_scan:";
constexpr std::string_view kWriteCatalog = "cache_write_catalog";
constexpr std::string_view kWriteReclaimRequired = "cache_write_optional_reclaim_required";
constexpr std::string_view kWritePreserveHigherValue = "cache_write_preserve_higher_value";
constexpr std::string_view kWriteNeedsReclaim = "cache_write_needs_reclaim";
constexpr std::string_view kWriteReclaimFailed = "cache_write_reclaim_failed";
constexpr std::string_view kWriteRescanPrefix = "cache_write_rescan:";
constexpr std::string_view kWriteDecisionPrefix = "cache_write_";
constexpr std::string_view kWriteDirtyMarker = "cache_write_dirty_marker";
constexpr std::string_view kWriteLease = "cache_write_lease";

std::string Join(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text.append(detail);
  return text;
}

double MillisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The marker check of a write: the default root is made on demand; any other
// root must already carry its own marker.
bool CheckRootMarkerForWrite(const CacheRootLocation& location, const fs::path& root, const std::string& root_id,
                             std::string* detail) {
  if (!location.isDefault && !CacheRootMarkerMatches(root, root_id)) {
    *detail = std::string(kCacheReasonMarkerIdentity);
    return false;
  }
  std::string text;
  if (EnsureCacheRoot(root, root_id, &text) != kCacheRootReady) {
    *detail = text;
    return false;
  }
  return true;
}

}  // namespace

struct CacheService::PublishPlan {
  CacheRootLocation location;
  std::vector<fs::path> relativePaths;
  std::vector<std::uint64_t> plannedBytes;
  CacheCategory category = CacheCategory::kOther;
  std::uint64_t expectedBytes = 0;
  Clock::time_point start;
  double lockWaitMs = 0;
  double catalogLoadMs = 0;
};

// One admission in progress: its share of the admission counter and what a
// refusal report carries.
struct CacheAdmission {
  CacheService* service = nullptr;
  bool ownsCount = false;
  std::uint64_t requestedBytes = 0;
  std::string rootId;
  std::optional<CacheAdmissionEvaluation> budget;
  CacheRootSnapshot snapshot;

  ~CacheAdmission() { ReleaseCount(); }

  void ReleaseCount() {
    if (!ownsCount) return;
    std::lock_guard lock(service->mutex_);
    if (service->admissions_in_progress_ > 0) --service->admissions_in_progress_;
    ownsCount = false;
  }

  std::unique_ptr<CacheWriteTicket> Deny(std::string_view reason, std::string* error) {
    std::uint64_t count = 0;
    {
      std::lock_guard lock(service->mutex_);
      if (ownsCount && service->admissions_in_progress_ > 0) --service->admissions_in_progress_;
      ownsCount = false;
      count = ++service->denied_write_count_;
      service->last_write_status_.assign(reason);
    }
    if (count < 5 || IsPowerOfTwo(count)) {
      const std::string_view short_reason = reason.substr(0, reason.find(':'));
      const std::string count_text = FormatUnsigned(count);
      const std::string requested = FormatUnsigned(requestedBytes);
      const bool known = budget.has_value();
      const std::string free_bytes = FormatUnsigned(known ? snapshot.freeBytes : 0);
      const std::string usage = FormatUnsigned(known ? snapshot.totalBytes : 0);
      const std::string reserve = FormatUnsigned(known ? budget->limits.reserveBytes : 0);
      const std::string quota = FormatUnsigned(known ? budget->limits.effectiveLimitBytes : 0);
      const std::string quota_reclaim = FormatUnsigned(known ? budget->overLimitReclaimBytes : 0);
      const std::string reserve_reclaim = FormatUnsigned(known ? budget->freeSpaceReclaimBytes : 0);
      EmitStructuredEvent(kCacheStorageEventCategory, {{"event", "write_denied"},
                                                       {"reason", short_reason},
                                                       {"count", count_text},
                                                       {"requested_bytes", requested},
                                                       {"budget_available", known ? "yes" : "no"},
                                                       {"volume_free_bytes", free_bytes},
                                                       {"usage_bytes", usage},
                                                       {"reserve_bytes", reserve},
                                                       {"quota_limit_bytes", quota},
                                                       {"quota_reclaim_bytes", quota_reclaim},
                                                       {"reserve_reclaim_bytes", reserve_reclaim},
                                                       {"root_id", rootId}});
    }
    if (error != nullptr) error->assign(reason);
    service->QueueSignals(CacheService::kQueueDiagnostics);
    return nullptr;
  }
};

std::unique_ptr<CacheWriteTicket> CacheService::AdmitWrite(const fs::path& path, std::uint64_t bytes,
                                                           std::string* error) {
  return AdmitCacheWrites({{path, bytes}}, error, kWaitingAdmissionMs, false);
}
std::unique_ptr<CacheWriteTicket> CacheService::TryAdmitWrite(const fs::path& path, std::uint64_t bytes,
                                                              std::string* error) {
  return AdmitCacheWrites({{path, bytes}}, error, 0, false);
}
std::unique_ptr<CacheWriteTicket> CacheService::AdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                                std::string* error) {
  return AdmitCacheWrites(requests, error, kWaitingAdmissionMs, false);
}
std::unique_ptr<CacheWriteTicket> CacheService::TryAdmitWriteBatch(const std::vector<CacheWriteRequest>& requests,
                                                                   std::string* error) {
  return AdmitCacheWrites(requests, error, 0, false);
}
std::unique_ptr<CacheWriteTicket> CacheService::TryAdmitOptionalWrite(const fs::path& path, std::uint64_t bytes,
                                                                      std::string* error) {
  return AdmitCacheWrites({{path, bytes}}, error, 0, true);
}
std::unique_ptr<CacheWriteTicket> CacheService::TryAdmitOptionalWriteBatch(
    const std::vector<CacheWriteRequest>& requests, std::string* error) {
  return AdmitCacheWrites(requests, error, 0, true);
}

std::unique_ptr<CacheWriteTicket> CacheService::AdmitCacheWrites(const std::vector<CacheWriteRequest>& requests,
                                                                 std::string* error, int wait_ms, bool optional) {
  if (error != nullptr) error->clear();
  const Clock::time_point start = Clock::now();
  if (requests.empty() || requests.size() > kMaxBatchEntries) {
    if (error != nullptr) error->assign(kWriteBatchSize);
    return nullptr;
  }
  CacheAdmission admission;
  admission.service = this;
  bool empty = false;
  for (const CacheWriteRequest& request : requests) {
    if (request.bytes == 0 || request.bytes > std::numeric_limits<std::uint64_t>::max() - admission.requestedBytes) {
      empty = true;
      break;
    }
    admission.requestedBytes += request.bytes;
  }
  if (requests.size() >= 2 && admission.requestedBytes > kMaxBatchBytes) {
    if (error != nullptr) error->assign(kWriteBatchBytes);
    return nullptr;
  }

  CacheRootLocation location;
  CachePolicy policy;
  bool busy = false;
  {
    std::lock_guard lock(mutex_);
    location = snapshot_.location;
    policy = policy_;
    busy = operation_busy_;
    if (!busy) {
      ++admissions_in_progress_;
      admission.ownsCount = true;
    }
  }
  admission.rootId = CacheRootIdOf(location);
  const std::string& root_id = admission.rootId;

  if (empty || admission.requestedBytes == 0) return admission.Deny(kWriteEmpty, error);
  if (busy) return admission.Deny(kWriteMaintenance, error);
  if (policy.mode == kCachePolicyOff) return admission.Deny(kWriteDisabled, error);
  if (location.effective.empty() || !location.effective.is_absolute() || requests.front().path.empty() ||
      !requests.front().path.is_absolute()) {
    return admission.Deny(kWriteRoot, error);
  }

  const CacheVolumeInfo volume = probe_->Probe(location.effective);
  if (!volume.ready) return admission.Deny(kWriteVolumeUnavailable, error);
  if (volume.readOnly) return admission.Deny(kWriteReadOnly, error);
  if (!location.volumeId.empty() && !volume.volumeId.empty() && location.volumeId != volume.volumeId) {
    return admission.Deny(kWriteWrongVolume, error);
  }

  fs::path root = location.effective.lexically_normal();
  if (!root.has_filename() && root.has_parent_path()) root = root.parent_path();
  std::vector<fs::path> targets;
  std::vector<fs::path> relative_paths;
  CacheCategory category = CacheCategory::kOther;
  for (const CacheWriteRequest& request : requests) {
    if (request.path.empty() || !request.path.is_absolute()) return admission.Deny(kWriteOutsideRoot, error);
    const fs::path target = request.path.lexically_normal();
    const fs::path relative = target.lexically_relative(root);
    if (!IsSafeRelativeCachePath(relative) || IsReservedRootPath(relative)) {
      return admission.Deny(kWriteOutsideRoot, error);
    }
    for (const fs::path& earlier : relative_paths) {
      if (SamePathIgnoringCase(earlier, relative)) return admission.Deny(kWriteBatchDuplicate, error);
    }
    const CacheCategory entry_category = ClassifyCacheEntryPath(relative);
    if (relative_paths.empty()) {
      category = entry_category;
    } else if (entry_category != category) {
      return admission.Deny(kWriteBatchCategory, error);
    }
    targets.push_back(target);
    relative_paths.push_back(relative.generic_string());
  }

  std::string marker_detail;
  if (!CheckRootMarkerForWrite(location, root, root_id, &marker_detail)) {
    return admission.Deny(Join(kWriteMarkerPrefix, marker_detail), error);
  }

  auto lock = std::make_unique<CacheRootLock>(root);
  const Clock::time_point lock_start = Clock::now();
  if (!lock->TryLock(wait_ms, false)) return admission.Deny(kWriteBusy, error);
  const double lock_wait_ms = MillisecondsSince(lock_start);

  std::optional<CacheCatalogRoot> catalog_root;
  {
    std::lock_guard guard(mutex_);
    const CacheRootLocation& current = snapshot_.location;
    const bool same_root = current.effective == location.effective && CacheRootIdOf(current) == root_id;
    busy = operation_busy_;
    policy = policy_;
    catalog_root = catalog_root_;
    if (!same_root) return admission.Deny(kWriteRoot, error);
  }
  if (busy) return admission.Deny(kWriteMaintenance, error);
  if (policy.mode == kCachePolicyOff) return admission.Deny(kWriteDisabled, error);
  if (!CheckRootMarkerForWrite(location, root, root_id, &marker_detail)) {
    return admission.Deny(Join(kWriteMarkerPrefix, marker_detail), error);
  }

  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return admission.Deny(kWriteRootCanonical, error);
  for (const fs::path& target : targets) {
    std::string walk_error;
    if (EnsureAnchoredDirectory(target.parent_path(), nullptr, &walk_error, kCreateDirect) == nullptr) {
      return admission.Deny(Join(kWriteParentPrefix, walk_error), error);
    }
    const fs::path canonical_parent = fs::canonical(target.parent_path(), ec);
    if (ec || !IsStrictlyInside(canonical_root, canonical_parent)) return admission.Deny(kWriteParentEscape, error);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return admission.Deny(kWriteTargetLink, error);
  }

  const bool waiting = wait_ms != 0;
  const bool journal_left = CacheWriteJournalExists(root);
  if (!waiting && journal_left) {
    RequestBackgroundRescan();
    return admission.Deny(kWriteReconcileRequired, error);
  }

  const Clock::time_point inventory_start = Clock::now();
  std::vector<CacheInventoryEntry> inventory;
  bool rescan = false;
  if (catalog_root.has_value()) {
    const bool wide = waiting || optional;
    CacheCatalogResult loaded = LoadCacheCatalog(*catalog_root, wide ? kCacheCatalogMaxBytes : kQuickCatalogMaxBytes,
                                                 wide ? kCacheCatalogMaxEntries : kQuickCatalogMaxEntries);
    if (loaded.status == kCatalogOk && !journal_left) {
      inventory = std::move(loaded.catalog.entries);
    } else if (waiting) {
      rescan = true;
    } else {
      RequestBackgroundRescan();
      return admission.Deny(kWriteCatalogUnready, error);
    }
  } else if (waiting) {
    rescan = true;
  } else {
    RequestBackgroundRescan();
    return admission.Deny(kWriteCatalogUnready, error);
  }
  if (rescan) {
    CacheInventory scan = ScanCacheDirectory(root);
    if (scan.status != kCacheScanComplete) return admission.Deny(Join(kWriteScanPrefix, scan.error), error);
    if (scan.linkCount > 0) return admission.Deny(Join(kWriteScanPrefix, kCacheHealthDetailUnsafeEntries), error);
    if (!catalog_root.has_value()) return admission.Deny(kWriteCatalog, error);
    if (CommitCacheCatalog(*catalog_root, scan.entries, *lock).status != kCatalogOk) {
      return admission.Deny(kWriteCatalog, error);
    }
    RemoveCacheWriteJournal(root);
    inventory = std::move(scan.entries);
  }
  const double catalog_load_ms = MillisecondsSince(inventory_start);

  auto evaluate = [&]() {
    std::uint64_t replaced = 0;
    for (const fs::path& target : targets) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        replaced = SatAdd(replaced, static_cast<std::uint64_t>(st.st_size));
      }
    }
    admission.snapshot = BuildCacheUsageSnapshot(location, probe_->Probe(root), inventory);
    admission.budget = EvaluateCacheAdmission(policy, admission.snapshot, {admission.requestedBytes, replaced, 0});
  };
  evaluate();

  if (admission.budget->decision == kCacheNeedsReclaim) {
    if (!waiting) return admission.Deny(kWriteReclaimRequired, error);
    const std::uint64_t needed = admission.budget->reclaimBytes;
    const std::vector<CacheInventoryEntry> marked = MarkProtectedEntries(inventory);
    const CacheReclaimSelection within = SelectReclaimCandidates(marked, needed, CategoryRank(category));
    if (within.selectedBytes < needed) {
      const CacheReclaimSelection any = SelectReclaimCandidates(marked, needed);
      return admission.Deny(any.selectedBytes > within.selectedBytes ? kWritePreserveHigherValue : kWriteNeedsReclaim,
                            error);
    }
    // The journal spans the deletion, so a crash before the catalog is
    // rewritten leaves the root marked for repair.
    if (!WriteCacheWriteJournal(root)) return admission.Deny(kWriteReclaimFailed, error);
    const CacheDeletionResult removed = DeleteCacheEntries(root, root_id, within.entries, *lock);
    if (removed.status != kCacheDeletionDone) return admission.Deny(kWriteReclaimFailed, error);
    if (removed.deletedBytes > 0) {
      const std::string reclaimed = FormatUnsigned(removed.deletedBytes);
      const std::string requested = FormatUnsigned(admission.requestedBytes);
      EmitStructuredEvent(kCacheStorageEventCategory, {{"event", "reclaim"},
                                                       {"trigger", "write_admission"},
                                                       {"result", "ok"},
                                                       {"reclaimed_bytes", reclaimed},
                                                       {"requested_bytes", requested},
                                                       {"root_id", root_id}});
      {
        std::lock_guard guard(mutex_);
        automatic_reclaimed_bytes_ = SatAdd(automatic_reclaimed_bytes_, removed.deletedBytes);
      }
      QueueSignals(kQueueDiagnostics);
    }
    CacheInventory scan = ScanCacheDirectory(root);
    if (scan.status != kCacheScanComplete) return admission.Deny(Join(kWriteRescanPrefix, scan.error), error);
    inventory = std::move(scan.entries);
    if (catalog_root.has_value() && CommitCacheCatalog(*catalog_root, inventory, *lock).status == kCatalogOk) {
      RemoveCacheWriteJournal(root);
    }
    evaluate();
    if (admission.budget->decision == kCacheNeedsReclaim) return admission.Deny(kWriteNeedsReclaim, error);
  }
  if (admission.budget->decision != kCacheAdmit) {
    return admission.Deny(Join(kWriteDecisionPrefix, CacheAdmissionDecisionName(admission.budget->decision)), error);
  }

  if (!WriteCacheWriteJournal(root)) return admission.Deny(kWriteDirtyMarker, error);
  std::vector<CachePathClaim> claims;
  for (const fs::path& relative : relative_paths) {
    CachePathClaim claim = claims_->Claim(relative, CacheClaimMode::kWrite, CacheClaimScope::kExact);
    if (claim.empty()) {
      RemoveCacheWriteJournal(root);
      return admission.Deny(kWriteLease, error);
    }
    claims.push_back(std::move(claim));
  }

  auto plan = std::make_shared<PublishPlan>();
  plan->location = location;
  plan->location.effective = root;
  plan->relativePaths = relative_paths;
  for (const CacheWriteRequest& request : requests) plan->plannedBytes.push_back(request.bytes);
  plan->category = category;
  plan->expectedBytes = admission.requestedBytes;
  plan->start = start;
  plan->lockWaitMs = lock_wait_ms;
  plan->catalogLoadMs = catalog_load_ms;

  CachePathClaim first_claim = std::move(claims.front());
  auto other_claims = std::make_shared<std::vector<CachePathClaim>>();
  for (std::size_t i = 1; i < claims.size(); ++i) other_claims->push_back(std::move(claims[i]));

  std::shared_ptr<CacheServiceHandle> handle = handle_;
  auto publish = [handle, plan, other_claims](std::uint64_t written, std::vector<CacheInventoryEntry>& entries,
                                              const CacheRootLock* held) {
    std::lock_guard guard(handle->mutex);
    if (handle->service == nullptr) return false;
    return handle->service->PublishCatalogEntries(*plan, written, entries, held);
  };
  auto release = [handle] {
    std::lock_guard guard(handle->mutex);
    if (handle->service != nullptr) handle->service->EndOutstandingWork();
  };
  {
    std::lock_guard guard(mutex_);
    if (admissions_in_progress_ > 0) --admissions_in_progress_;
    admission.ownsCount = false;
    ++outstanding_work_;
  }
  return std::make_unique<AdmittedCacheWriteTicket>(std::move(lock), std::move(first_claim), root,
                                                    std::move(inventory), std::move(publish), std::move(release));
}

void CacheService::EndOutstandingWork() {
  std::lock_guard lock(mutex_);
  if (outstanding_work_ > 0) --outstanding_work_;
}

bool CacheService::PublishCatalogEntries(const PublishPlan& plan, std::uint64_t written_bytes,
                                         std::vector<CacheInventoryEntry>& entries, const CacheRootLock* lock) {
  std::unordered_set<std::string> keys;
  for (const fs::path& path : plan.relativePaths) keys.insert(AsciiLower(path.generic_string()));
  std::erase_if(entries, [&](const CacheInventoryEntry& entry) {
    return keys.count(AsciiLower(entry.path.generic_string())) != 0;
  });
  const std::int64_t now_ms = WallClockMs();
  const bool single = plan.plannedBytes.size() == 1;
  for (std::size_t i = 0; i < plan.relativePaths.size(); ++i) {
    CacheInventoryEntry entry;
    entry.path = plan.relativePaths[i];
    entry.category = plan.category;
    entry.bytes = single ? written_bytes : plan.plannedBytes[i];
    entry.lastAccessUnixMs = now_ms;
    entries.push_back(std::move(entry));
  }

  std::optional<CacheCatalogRoot> catalog_root;
  {
    std::lock_guard guard(mutex_);
    catalog_root = catalog_root_;
  }
  const Clock::time_point t0 = Clock::now();
  bool committed = false;
  if ((single || written_bytes == plan.expectedBytes) && lock != nullptr && catalog_root.has_value() &&
      catalog_root->root.lexically_normal() == plan.location.effective.lexically_normal()) {
    committed = CommitCacheCatalog(*catalog_root, entries, *lock).status == kCatalogOk;
  }
  const Clock::time_point t1 = Clock::now();

  const std::string files = FormatUnsigned(plan.plannedBytes.size());
  const std::string bytes = FormatUnsigned(written_bytes);
  const std::string catalog_entries = FormatUnsigned(entries.size());
  const std::string lock_wait = FormatFixed(plan.lockWaitMs, 6);
  const std::string catalog_load = FormatFixed(plan.catalogLoadMs, 6);
  const std::string catalog_commit = FormatFixed(MillisecondsSince(t0, t1), 6);
  const std::string elapsed = FormatFixed(MillisecondsSince(plan.start, t1), 6);
  EmitStructuredEvent(kCacheStorageEventCategory, {{"event", "publish"},
                                                   {"result", committed ? "ok" : "recovery_required"},
                                                   {"files", files},
                                                   {"bytes", bytes},
                                                   {"catalog_entries", catalog_entries},
                                                   {"lock_wait_ms", lock_wait},
                                                   {"catalog_load_ms", catalog_load},
                                                   {"catalog_commit_ms", catalog_commit},
                                                   {"elapsed_ms", elapsed}});

  CacheRootSnapshot snapshot = BuildCacheUsageSnapshot(plan.location, probe_->Probe(plan.location.effective), entries);
  const std::uint64_t reclaimable = SumUnprotectedBytes(entries);
  {
    std::lock_guard guard(mutex_);
    if (!operation_busy_ && snapshot_.location.effective.lexically_normal() == plan.location.effective) {
      snapshot.location = snapshot_.location;
      snapshot_ = std::move(snapshot);
      reclaimable_bytes_ = reclaimable;
    }
    if (outstanding_work_ > 0) --outstanding_work_;
  }
  QueueSignals(kQueueSnapshot);
  return committed;
}

std::uint64_t CacheService::SumUnprotectedBytes(std::vector<CacheInventoryEntry> entries) const {
  std::uint64_t sum = 0;
  for (const CacheInventoryEntry& entry : MarkProtectedEntries(std::move(entries))) {
    if (!entry.Protected()) sum = SatAdd(sum, entry.bytes);
  }
  return sum;
}

}  // namespace vell
