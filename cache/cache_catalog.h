// The catalog of a cache root: one compact JSON file at the top of the root
// listing the cache files the service knows, with category, size and time of
// last use. It is read without a lock (it only ever changes as a whole, by
// an atomic replacement) and rewritten whole, with the revision one higher,
// only while the root lock is held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache_inventory_entry.h"

namespace vell {

class CacheRootLock;

inline constexpr std::uint64_t kCacheCatalogMaxBytes = 16777216;  // 16 MiB of text
inline constexpr std::int64_t kCacheCatalogMaxEntries = 200000;

inline constexpr std::string_view kCatalogReasonSize = "catalog_size";
inline constexpr std::string_view kCatalogReasonSizeChanged = "catalog_size_changed";
inline constexpr std::string_view kCatalogReasonJson = "catalog_json";
inline constexpr std::string_view kCatalogReasonSchema = "catalog_schema";
inline constexpr std::string_view kCatalogReasonIdentity = "catalog_identity";
inline constexpr std::string_view kCatalogReasonEntries = "catalog_entries";
inline constexpr std::string_view kCatalogReasonEntry = "catalog_entry";
inline constexpr std::string_view kCatalogReasonContract = "catalog_contract";
inline constexpr std::string_view kCatalogReasonRoot = "catalog_root";
inline constexpr std::string_view kCatalogReasonMutation = "catalog_mutation";
inline constexpr std::string_view kCatalogReasonRevision = "catalog_revision";

// The root a catalog belongs to: its path and effective identifier.
struct CacheCatalogRoot {
  std::filesystem::path root;
  std::string rootId;
};

struct CacheCatalog {
  std::int32_t schemaVersion = 1;
  std::string rootId;
  std::uint64_t revision = 0;  // counts commits
  std::vector<CacheInventoryEntry> entries;
};

enum CacheCatalogStatus : int {
  kCatalogOk = 0,
  kCatalogMissing = 1,          // no catalog file (reading only)
  kCatalogLockUnavailable = 2,  // the root lock could not be had, or the caller does not hold it
  kCatalogInvalid = 3,          // a file exists but is not an acceptable catalog
  kCatalogIoError = 4,          // the file could not be opened, written or committed
  kCatalogRejected = 5,         // the catalog, the root or the change was refused before writing
};

struct CacheCatalogResult {
  int status = kCatalogOk;
  CacheCatalog catalog;  // what was read or written for status ok
  std::string reason;    // a code above for invalid and rejected, the system text for io_error
};

// root / ".kestrine-cache-catalog-v1.json".
std::filesystem::path CacheCatalogPath(const std::filesystem::path& root);

// Schema 1, a valid identifier, at most 200,000 entries, and for each entry:
// a category below 6, a non-negative time, no protection flag, a safe path
// not seen before (ASCII case ignored), and a byte sum that fits 64 bits.
bool ValidateCacheCatalog(const CacheCatalog& catalog);

// The stored text: compact JSON, keys in ascending order, 64-bit numbers as
// decimal strings. Does not validate.
std::string SerializeCacheCatalog(const CacheCatalog& catalog);

// The checks of a read on text already in memory (JSON, schema, identity
// against `expected_root_id`, entry count limit, entries, contract).
CacheCatalogResult ParseCacheCatalog(std::string_view text, std::string_view expected_root_id,
                                     std::int64_t max_entries);

// Reads the root's catalog within `max_bytes` and `max_entries`: ok,
// missing, invalid (with a reason) or io_error.
CacheCatalogResult LoadCacheCatalog(const CacheCatalogRoot& root, std::uint64_t max_bytes = kCacheCatalogMaxBytes,
                                    std::int64_t max_entries = kCacheCatalogMaxEntries);

// Takes the root lock itself (waiting `lock_wait_ms` in arrival order), reads
// the catalog (a missing one starts empty), lets `mutation` change it
// (false or an exception refuses: "catalog_mutation") and writes it back with
// the next revision.
CacheCatalogResult MutateCacheCatalog(const CacheCatalogRoot& root,
                                      const std::function<bool(CacheCatalog&)>& mutation, int lock_wait_ms);

// Replaces the entries under the caller's held root lock
// ("root_lock_required" otherwise), keeping the identifier and revision of a
// readable catalog; a missing or invalid one is overwritten from revision 0.
// The new list must pass the validation ("catalog_contract").
CacheCatalogResult CommitCacheCatalog(const CacheCatalogRoot& root, std::vector<CacheInventoryEntry> entries,
                                      const CacheRootLock& lock);

}  // namespace vell
