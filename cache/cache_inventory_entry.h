// One file of a cache root as the scan, the catalog and the deleting passes
// see it, with the categories that order reclaim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vell {

// Lower values are given up first. Codes above 5 only occur as a bound and
// compare as 6.
enum class CacheCategory : std::uint8_t {
  kTemporary = 0,
  kPreview = 1,
  kAnalysis = 2,
  kThumbnail = 3,
  kDurable = 4,
  kOther = 5,
  kCount = 6,
};

inline constexpr int kCacheCategoryCount = 6;

struct CacheInventoryEntry {
  std::filesystem::path path;  // relative to the root, generic form
  CacheCategory category = CacheCategory::kOther;
  std::uint64_t bytes = 0;
  std::int64_t lastAccessUnixMs = 0;
  // Protection flags, filled in memory only (never stored).
  bool leased = false;
  bool inUse = false;
  bool beingWritten = false;

  bool Protected() const { return leased || inUse || beingWritten; }
};

// "temporary", "preview", "analysis", "thumbnail", "durable", "other"; a
// code above 5 is named "other".
std::string_view CacheCategoryName(CacheCategory category);

// The category a name stands for, matched exactly; nothing for any other
// text (the bound "count" included).
std::optional<CacheCategory> ParseCacheCategory(std::string_view name);

// The category of the first component (from the root outwards) that names
// one, compared ASCII-lower-cased; "other" when none does.
CacheCategory ClassifyCacheEntryPath(const std::filesystem::path& relative_path);

// A category compared in reclaim order: codes above 5 count as 6.
inline int CategoryRank(CacheCategory category) {
  const int value = static_cast<int>(category);
  return value > 5 ? 6 : value;
}

}  // namespace vell
