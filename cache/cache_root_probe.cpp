#include "cache/cache_root_probe.h"

#include <sys/stat.h>

#include <cerrno>

#include "cache/cache_inventory_scan.h"
#include "cache/cache_volume_probe.h"

namespace vell {

void ProbeCacheRoot(CacheRootSnapshot* snapshot, const CacheRootLocation& location, const CacheVolumeProbe& probe,
                    std::stop_token stop, std::vector<CacheInventoryEntry>* entries) {
  if (!snapshot) return;
  CacheRootSnapshot out;
  out.location = location;
  auto finish = [&] { *snapshot = std::move(out); };
  if (location.effective.empty()) {
    out.health = CacheHealth::kInvalidRoot;
    return finish();
  }
  const CacheVolumeInfo volume = probe.Probe(location.effective);
  out.capacityBytes = volume.totalBytes;
  out.freeBytes = volume.availableBytes;
  if (out.location.volumeId.empty()) out.location.volumeId = volume.volumeId;
  if (!volume.ready) {
    out.health = CacheHealth::kNotReady;
    return finish();
  }
  if (!location.volumeId.empty() && !volume.volumeId.empty() && location.volumeId != volume.volumeId) {
    out.health = CacheHealth::kWrongVolume;
    return finish();
  }
  if (volume.readOnly) out.health = CacheHealth::kReadOnly;
  struct stat st {};
  if (::stat(location.effective.c_str(), &st) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT) {
      out.health = CacheHealth::kMissing;
      out.complete = true;  // an absent root is an empty cache
    } else {
      out.health = error_number == EACCES ? CacheHealth::kPermissionDenied : CacheHealth::kMissing;
    }
    return finish();
  }
  CacheInventory inventory = ScanCacheDirectory(location.effective, std::move(stop));
  if (inventory.status == kCacheScanStopped) return finish();
  if (inventory.status != kCacheScanComplete) {
    out.health = CacheHealth::kIoError;
    out.healthDetail = inventory.error;
    return finish();
  }
  if (inventory.linkCount != 0 || inventory.unsafeCount != 0) {
    out.health = CacheHealth::kIoError;
    out.healthDetail = kCacheHealthDetailUnsafeEntries;
    return finish();
  }
  out.totalBytes = inventory.totalBytes;
  out.fileCount = inventory.fileCount;
  out.categoryBytes = inventory.categoryBytes;
  out.complete = inventory.complete;
  if (out.health != CacheHealth::kReadOnly) out.health = CacheHealth::kHealthy;
  if (entries) *entries = std::move(inventory.entries);
  finish();
}

}  // namespace vell
