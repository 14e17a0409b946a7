#include "cache/cache_root_snapshot.h"

namespace vell {

std::string CacheRootIdOf(const CacheRootLocation& location) {
  return location.id.empty() ? std::string(kDefaultCacheRootId) : location.id;
}

std::string_view CacheHealthName(CacheHealth health) {
  switch (health) {
    case CacheHealth::kHealthy:
      return "healthy";
    case CacheHealth::kScanning:
      return "scanning";
    case CacheHealth::kMissing:
      return "missing";
    case CacheHealth::kInvalidRoot:
      return "invalid_root";
    case CacheHealth::kNotReady:
      return "not_ready";
    case CacheHealth::kWrongVolume:
      return "wrong_volume";
    case CacheHealth::kReadOnly:
      return "read_only";
    case CacheHealth::kPermissionDenied:
      return "permission_denied";
    default:
      return "io_error";
  }
}

}  // namespace vell
