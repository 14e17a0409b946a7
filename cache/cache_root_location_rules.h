// Validity of root location records: the default root and a custom root
// "Kestrine Ridadidi Cache" inside the folder the user chose.
#pragma once

#include <filesystem>

#include "cache/cache_root_marker.h"
#include "cache/cache_root_snapshot.h"

namespace vell {

// The lexically normal form of `parent` / "Kestrine Ridadidi Cache".
std::filesystem::path CustomCacheRootPath(const std::filesystem::path& parent);

// A custom location whose own identifier is valid and equals the expected
// marker's, whose root is CustomCacheRootPath of its parent and lies
// strictly inside it.
bool IsValidCustomCacheRootLocation(const CacheRootLocation& location, const CacheRootMarker& expected);

// An absolute root with a valid effective identifier that is either the
// default root (identifier "default-cache-root-v1", path equal to
// `default_root` ignoring ASCII case) or a valid custom location.
bool IsValidCacheRootLocation(const CacheRootLocation& location, const std::filesystem::path& default_root);

// The lexically normalised roots are equal (component-wise, case-sensitive).
bool SameEffectiveRoot(const CacheRootLocation& a, const CacheRootLocation& b);

}  // namespace vell
