#include "cache/roll/cache_use_report.h"

#include "cache/roll/cache_write_authority.h"

namespace vell {

void ReportCacheFileUse(const std::filesystem::path& path) {
  if (auto authority = LookupCacheWriteAuthority()) authority->NoteCachePathUse(path);
}

}  // namespace vell
