#include "cache/cache_lease_files.h"

#include <QUuid>

#include "cache/cache_path_rules.h"

namespace vell {

std::string MakeCacheLeaseFileName() {
  return AsciiLower(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) +
         std::string(kCacheLeaseFileSuffix);
}

bool IsCacheLeaseFileName(std::string_view name) {
  if (name.size() != 36 + kCacheLeaseFileSuffix.size() || !name.ends_with(kCacheLeaseFileSuffix)) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::filesystem::path> CacheLeaseFolder(const std::filesystem::path& root,
                                                      const std::filesystem::path& folder) {
  if (!IsRollCacheFolderName(folder)) return std::nullopt;
  return CacheLeasesDirectory(root) / folder;
}

}  // namespace vell
