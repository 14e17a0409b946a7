// Deletion of listed cache files without ever deleting something else: a
// file is removed only when, reached from the root without following any
// link, it is still the regular file of the listed size; a batch runs only
// under the held root lock and a matching root marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache_inventory_entry.h"

namespace vell {

class CacheRootLock;

// Removes root/`relative_path` when the path is safe (and, unless
// `allow_reserved`, not one of the root's own entries), every directory on
// the way is a real directory, and the file is a regular file of
// `expected_bytes` whose name still names the same device, inode and size
// right before the unlink. True when the file was removed.
bool RemoveCacheEntryFile(const std::filesystem::path& root, const std::filesystem::path& relative_path,
                          std::uint64_t expected_bytes, bool allow_reserved);

// Removes a regular file inside ".kestrine-cache-control" (the write
// journal, for instance) at its current size.
bool RemoveControlFile(const std::filesystem::path& root, const std::filesystem::path& relative_path);

enum CacheDeletionStatus : std::uint32_t {
  kCacheDeletionDone = 0,
  kCacheDeletionStopped = 1,
  kCacheDeletionInvalidRoot = 2,
  kCacheDeletionForeignMarker = 3,
  kCacheDeletionLockRequired = 4,
};

struct CacheDeletionResult {
  std::uint32_t status = kCacheDeletionDone;
  std::uint64_t deletedCount = 0;
  std::uint64_t deletedBytes = 0;  // listed sizes of the deleted entries
  std::uint64_t skippedCount = 0;  // protected, unsafe, reserved, changed or gone
  std::string message;
};

// Returns true to stop the deletion between two entries.
using CacheCancelCheck = std::function<bool()>;

// The deletion loop under a verified root: requires the marker of `root_id`
// (status 3 "marker_identity"), then visits the entries in order. A stop or
// cancellation ends it with status 1; AppleDouble names are passed over
// uncounted; protected, unsafe or reserved entries and failed removals are
// skipped and counted.
void RunCacheEntryDeletion(CacheDeletionResult* result, const std::filesystem::path& root, std::string_view root_id,
                           const std::vector<CacheInventoryEntry>& entries, std::stop_token stop = {},
                           const CacheCancelCheck& cancel = {});

// The checked entry point of every deleting pass: the root must be an owned
// directory (status 2) and `lock` must hold it (status 4
// "root_lock_required"); then the loop above.
CacheDeletionResult DeleteCacheEntries(const std::filesystem::path& root, std::string_view root_id,
                                       const std::vector<CacheInventoryEntry>& entries, const CacheRootLock& lock,
                                       std::stop_token stop = {}, const CacheCancelCheck& cancel = {});

}  // namespace vell
