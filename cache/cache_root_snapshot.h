// A cache root's location record and its measured state: the usage of the
// root, the facts of its volume and the health code the service publishes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cache/cache_inventory_entry.h"

namespace vell {

// Identifier of the default root, and of any root stored without one.
inline constexpr std::string_view kDefaultCacheRootId = "default-cache-root-v1";
// Folder a custom root takes inside the folder the user chose.
inline constexpr std::string_view kCustomCacheRootFolderName = "Kestrine Ridadidi Cache";

struct CacheRootLocation {
  std::filesystem::path parent;              // folder chosen for a custom root; empty for the default
  std::filesystem::path effective;           // the root directory itself
  std::string volumeId;                      // as the volume probe reports it; empty until recorded
  std::filesystem::path volumeRelativePath;  // the root below `parent` when it was chosen
  std::string id;                            // root identifier; empty stands for the default one
  bool isDefault = true;
};

// `id`, or "default-cache-root-v1" when it is empty.
std::string CacheRootIdOf(const CacheRootLocation& location);

enum class CacheHealth : std::uint32_t {
  kHealthy = 0,
  kScanning = 1,
  kMissing = 2,
  kInvalidRoot = 3,
  kNotReady = 4,
  kWrongVolume = 5,
  kReadOnly = 6,
  kPermissionDenied = 7,
  kIoError = 8,
};

// "healthy", "scanning", "missing", "invalid_root", "not_ready",
// "wrong_volume", "read_only", "permission_denied"; 8 and above "io_error".
std::string_view CacheHealthName(CacheHealth health);

struct CacheRootSnapshot {
  CacheRootLocation location;
  std::uint64_t totalBytes = 0;
  std::uint64_t fileCount = 0;
  std::array<std::uint64_t, kCacheCategoryCount> categoryBytes{};
  bool complete = false;  // the usage figures come from a complete listing
  CacheHealth health = CacheHealth::kHealthy;
  std::string healthDetail;
  std::uint64_t capacityBytes = 0;
  std::uint64_t freeBytes = 0;
};

}  // namespace vell
