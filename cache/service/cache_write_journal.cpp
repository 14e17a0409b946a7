#include "cache/service/cache_write_journal.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache_control_directory.h"
#include "cache/cache_entry_removal.h"
#include "cache/cache_path_rules.h"
#include "foundation/files/atomic_file_replacement.h"

namespace vell {
namespace {

constexpr std::string_view kJournalText = "cache-write-v1\n";

}  // namespace

std::filesystem::path CacheWriteJournalRelativePath() {
  return std::filesystem::path(kCacheControlDirectoryName) / "write-in-progress";
}

std::filesystem::path CacheWriteJournalPath(const std::filesystem::path& root) {
  return root / CacheWriteJournalRelativePath();
}

bool WriteCacheWriteJournal(const std::filesystem::path& root) {
  if (EnsureCacheControlDirectory(root, std::filesystem::path(kCacheControlDirectoryName)) != kCacheControlReady) {
    return false;
  }
  std::string error;
  const int code = ReplaceFileAtomically(CacheWriteJournalPath(root),
                                         std::vector<std::uint8_t>(kJournalText.begin(), kJournalText.end()),
                                         nullptr, &error);
  return code == kReplaced || code == kReplacedBackupLeft;
}

bool CacheWriteJournalExists(const std::filesystem::path& root) {
  struct stat st {};
  return ::lstat(CacheWriteJournalPath(root).c_str(), &st) == 0;
}

bool RemoveCacheWriteJournal(const std::filesystem::path& root) {
  return RemoveControlFile(root, CacheWriteJournalRelativePath());
}

}  // namespace vell
