// The cache service's persistent state in its settings store, all below the
// group "cacheStorage/v1/": the size policy, the active custom root, the
// usage figures of the last pass, the retired roots and a pending
// migration. Every function does nothing (or reads defaults) without a
// store, and every writer ends with a synchronisation of the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <QString>

#include "cache/cache_root_snapshot.h"
#include "cache/cache_size_policy.h"

class QSettings;

namespace vell {

// A former cache root whose files may still be on disk.
struct RetiredCacheRoot {
  CacheRootLocation location;
  std::uint64_t bytes = 0;  // last known, 0 when unknown
};

inline constexpr std::size_t kMaxRetiredCacheRoots = 64;

struct PendingCacheMigration {
  CacheRootLocation source;
  CacheRootLocation destination;
  bool activateExisting = false;  // the destination holds a root already
  bool paused = false;
  bool valid = false;  // computed when read, never stored
};

// "cacheStorage/v1/" + key.
QString CacheSettingsKey(std::string_view key);

// "automatic", "custom_limit" or "off"; any other value is "automatic".
std::string_view CachePolicyModeName(std::uint32_t mode);

// The six location keys below `prefix` (a full key prefix, empty inside an
// array group). Missing texts read empty, a missing "default" as false.
CacheRootLocation ReadCacheRootLocation(const QSettings& settings, const QString& prefix);
void WriteCacheRootLocation(QSettings& settings, const QString& prefix, const CacheRootLocation& location);

// The stored policy when "schema" reads 1 ("off" and "custom_limit" matched
// exactly, anything else automatic); automatic with no limit otherwise.
CachePolicy ReadCachePolicy(const QSettings* settings);
// Only a schema 1 policy is written.
void WriteCachePolicy(QSettings* settings, const CachePolicy& policy);

// The "snapshot/" keys; "snapshot/root" is the text of the effective root.
void WriteCacheSnapshot(QSettings* settings, const CacheRootSnapshot& snapshot);
// Loads the stored usage figures into `snapshot` when they were stored for
// its effective root (compared as text, exactly).
void ReadCacheSnapshotFigures(const QSettings* settings, CacheRootSnapshot* snapshot);

// The first 64 stored entries whose root is absolute, whose normal path was
// not read before and whose effective identifier is valid.
std::vector<RetiredCacheRoot> ReadRetiredRoots(QSettings* settings);
// Stores the newest 64 entries of the list, in order.
void WriteRetiredRoots(QSettings* settings, const std::vector<RetiredCacheRoot>& roots);

// The record as stored, with `valid` computed: both roots absolute, their
// normal forms different, both effective identifiers valid.
PendingCacheMigration ReadStoredPendingMigration(const QSettings* settings);
// Only a valid record is written.
void WritePendingMigration(QSettings* settings, const PendingCacheMigration& migration);
void ClearPendingMigration(QSettings* settings);

// The platform's writable cache location of this application joined with
// "derived_projects"; empty when the platform names none.
std::filesystem::path DefaultCacheRootPath();

}  // namespace vell
