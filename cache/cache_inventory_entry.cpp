#include "cache/cache_inventory_entry.h"

#include <array>
#include <string>

#include "cache/cache_path_rules.h"

namespace vell {
namespace {

constexpr std::array<std::string_view, kCacheCategoryCount> kCategoryNames = {
    "temporary", "preview", "analysis", "thumbnail", "durable", "other"};

std::optional<CacheCategory> CategoryOfComponent(const std::string& lower) {
  if (lower.ends_with(".tmp") || lower == "tmp" || lower == "staging") {
    return CacheCategory::kTemporary;
  }
  if (lower == "preview") return CacheCategory::kPreview;
  if (lower == "analysis" || lower == "perforation") return CacheCategory::kAnalysis;
  if (lower == "thumbs" || lower == "thumbnails" || lower == "orig_thumbs") return CacheCategory::kThumbnail;
  if (lower == "durable_v2" || lower == "roll_stats.json" || lower == "calibration.json" ||
      lower == "bw_calibration.json") {
    return CacheCategory::kDurable;
  }
  return std::nullopt;
}

}  // namespace

std::string_view CacheCategoryName(CacheCategory category) {
  const auto value = static_cast<std::size_t>(category);
  return value < kCategoryNames.size() ? kCategoryNames[value] : kCategoryNames.back();
}

std::optional<CacheCategory> ParseCacheCategory(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return static_cast<CacheCategory>(i);
  }
  return std::nullopt;
}

CacheCategory ClassifyCacheEntryPath(const std::filesystem::path& relative_path) {
  const std::string text = relative_path.generic_string();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('/', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) {
      if (auto category = CategoryOfComponent(AsciiLower(std::string_view(text).substr(start, stop - start)))) {
        return *category;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return CacheCategory::kOther;
}

}  // namespace vell
