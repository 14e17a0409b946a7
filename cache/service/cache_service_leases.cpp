// Leases of roll cache folders, the active project slot, and the protection
// marking that keeps claimed and leased entries out of every deletion.
#include <sys/stat.h>

#include <QLockFile>
#include <QString>

#include <cerrno>
#include <system_error>

#include "cache/cache_control_directory.h"
#include "cache/cache_lease_files.h"
#include "cache/cache_path_rules.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"
#include "cache/service/cache_service.h"
#include "foundation/diagnostics/structured_event_log.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<QLockFile> MakeLeaseLockFile(const fs::path& path) {
  auto file = std::make_unique<QLockFile>(QString::fromStdString(path.string()));
  // Only a dead holder makes a lease stale, never its age.
  file->setStaleLockTime(0);
  return file;
}

void ProtectAll(std::vector<CacheInventoryEntry>& entries) {
  for (CacheInventoryEntry& entry : entries) entry.leased = true;
}

// Whether a live holder has a lease file in `folder`. A stale file (its
// holder is gone) is taken and released, which deletes it. Errors count as
// live.
bool HasLiveLease(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    const fs::path path = it->path();
    if (IsAppleDoubleFile(path)) continue;
    std::error_code type_ec;
    if (!fs::is_regular_file(path, type_ec) || path.extension() != kCacheLeaseFileSuffix) {
      if (type_ec) return true;
      continue;
    }
    std::unique_ptr<QLockFile> probe = MakeLeaseLockFile(path);
    if (!probe->tryLock(0)) return true;
    probe->unlock();
  }
  return static_cast<bool>(ec);
}

}  // namespace

std::vector<CacheInventoryEntry> CacheService::MarkProtectedEntries(std::vector<CacheInventoryEntry> entries) const {
  entries = claims_->Annotate(std::move(entries));
  fs::path root;
  {
    std::lock_guard lock(mutex_);
    root = snapshot_.location.effective;
  }
  if (root.empty()) return entries;
  const fs::path leases = CacheLeasesDirectory(root);
  struct stat st {};
  if (::lstat(leases.c_str(), &st) != 0) {
    if (errno != ENOENT) ProtectAll(entries);
    return entries;
  }
  if (!S_ISDIR(st.st_mode)) {
    ProtectAll(entries);
    return entries;
  }
  std::error_code ec;
  fs::directory_iterator it(leases, ec);
  if (ec) {
    ProtectAll(entries);
    return entries;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ProtectAll(entries);
      return entries;
    }
    std::error_code type_ec;
    const bool directory = fs::is_directory(it->path(), type_ec);
    if (type_ec) {
      ProtectAll(entries);
      return entries;
    }
    if (!directory) continue;
    const fs::path name = it->path().filename();
    if (!IsRollCacheFolderName(name)) {
      // An unexpected layout protects everything; say so, or a cache that
      // never reclaims could not be explained.
      const std::string entry = name.string();
      EmitStructuredEvent(kCacheStorageEventCategory,
                          {{"event", "lease_layout_unexpected"}, {"entry", entry}, {"result", "protect_all"}});
      ProtectAll(entries);
      return entries;
    }
    if (!HasLiveLease(it->path())) continue;
    for (CacheInventoryEntry& entry : entries) {
      if (!entry.path.empty() && *entry.path.begin() == name) entry.leased = true;
    }
  }
  if (ec) ProtectAll(entries);
  return entries;
}

std::optional<CacheLease> CacheService::AcquireLease(const fs::path& relative_path, bool* busy) {
  if (busy != nullptr) *busy = false;
  if (!IsRollCacheFolderName(relative_path)) return std::nullopt;
  CacheRootLocation location;
  CachePolicy policy;
  {
    std::lock_guard lock(mutex_);
    if (operation_busy_) {
      // A stoppable pass would be asked to stop here; none runs on this
      // service yet.
      if (busy != nullptr && pass_interruptible_) *busy = true;
      return std::nullopt;
    }
    location = snapshot_.location;
    policy = policy_;
  }
  const fs::path& root = location.effective;
  if (root.empty()) return std::nullopt;
  // A fresh default root is made here, as a first write would; any other
  // root must already carry its marker.
  const std::string root_id = CacheRootIdOf(location);
  if (!location.isDefault && !IsOwnedCacheRootWithMarker(root, root_id)) return std::nullopt;
  if (EnsureCacheRoot(root, root_id) != kCacheRootReady) return std::nullopt;
  const fs::path control = fs::path(kCacheControlDirectoryName) / kCacheLeasesDirectoryName / relative_path;
  if (EnsureCacheControlDirectory(root, control) != kCacheControlReady) return std::nullopt;

  CacheRootLock root_lock(root);
  if (!root_lock.TryLock(0, false)) {
    if (busy != nullptr) *busy = true;
    return std::nullopt;
  }
  Reclaim(location, policy, root_lock, 0);

  CacheLease lease;
  lease.lock_file_ = MakeLeaseLockFile(root / control / MakeCacheLeaseFileName());
  if (!lease.lock_file_->tryLock(0)) return std::nullopt;
  lease.claim_ = claims_->Claim(relative_path, CacheClaimMode::kLease, CacheClaimScope::kSubtree);
  if (lease.claim_.empty()) return std::nullopt;  // the lease's destructor unlocks the file
  {
    std::lock_guard lock(mutex_);
    if (operation_busy_) {
      if (busy != nullptr && pass_interruptible_) *busy = true;
      return std::nullopt;
    }
    if (snapshot_.location.effective != root) return std::nullopt;
  }
  lease.owner_ = this;
  lease.root_ = root;
  lease.relative_path_ = relative_path;
  return lease;
}

std::optional<ActiveProjectLeaseHold> CacheService::InstallActiveProjectLease(CacheLease lease) {
  if (!lease.IsValid() || lease.owner_ != this) return std::nullopt;
  ActiveProjectLeaseHold previous;
  {
    std::lock_guard lock(mutex_);
    // The root may have been switched since the lease was acquired: such a
    // lease protects nothing of the current root and is released.
    if (lease.root_ != snapshot_.location.effective) return std::nullopt;
    previous.claim_ = std::move(active_claim_);
    previous.lock_file_ = std::move(active_lock_file_);
    active_claim_ = std::move(lease.claim_);
    active_lock_file_ = std::move(lease.lock_file_);
    active_relative_path_ = lease.relative_path_;
    lease.owner_ = nullptr;
  }
  return previous;
}

ActiveProjectLeaseHold CacheService::TakeActiveProjectLease() {
  ActiveProjectLeaseHold previous;
  std::lock_guard lock(mutex_);
  previous.claim_ = std::move(active_claim_);
  previous.lock_file_ = std::move(active_lock_file_);
  active_relative_path_.clear();
  return previous;
}

}  // namespace vell
