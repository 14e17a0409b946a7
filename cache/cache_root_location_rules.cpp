#include "cache/cache_root_location_rules.h"

#include "cache/cache_path_rules.h"

namespace vell {

std::filesystem::path CustomCacheRootPath(const std::filesystem::path& parent) {
  return (parent / kCustomCacheRootFolderName).lexically_normal();
}

bool IsValidCustomCacheRootLocation(const CacheRootLocation& location, const CacheRootMarker& expected) {
  try {
    if (location.isDefault || location.parent.empty() || location.effective.empty()) return false;
    if (expected.version != 1 || !IsValidCacheRootId(location.id) || location.id != expected.rootId) return false;
    if (location.effective.lexically_normal() != CustomCacheRootPath(location.parent)) return false;
    return IsStrictlyInside(location.parent, location.effective);
  } catch (...) {
    return false;
  }
}

bool IsValidCacheRootLocation(const CacheRootLocation& location, const std::filesystem::path& default_root) {
  try {
    if (!location.effective.has_root_directory()) return false;
    const std::string id = CacheRootIdOf(location);
    if (!IsValidCacheRootId(id)) return false;
    if (!location.isDefault) return IsValidCustomCacheRootLocation(location, {1, location.id});
    return id == kDefaultCacheRootId &&
           SamePathIgnoringCase(location.effective.lexically_normal(), default_root.lexically_normal());
  } catch (...) {
    return false;
  }
}

bool SameEffectiveRoot(const CacheRootLocation& a, const CacheRootLocation& b) {
  try {
    return a.effective.lexically_normal() == b.effective.lexically_normal();
  } catch (...) {
    return false;
  }
}

}  // namespace vell
