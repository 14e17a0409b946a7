#include "cache/cache_inventory_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cache/cache_path_rules.h"
#include "cache/cache_root_marker.h"

namespace vell {
namespace {

// One open directory of the walk.
struct OpenDirectory {
  DIR* stream = nullptr;
  std::filesystem::path relative;
};

class DirectoryStack {
 public:
  ~DirectoryStack() {
    for (OpenDirectory& level : levels) ::closedir(level.stream);
  }
  std::vector<OpenDirectory> levels;
};

std::int64_t ModificationUnixMs(const struct stat& st) {
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms < 0 ? 0 : ms;
}

CacheInventory IoError(int error_number) {
  CacheInventory failed;
  failed.status = kCacheScanIoError;
  failed.error = std::generic_category().message(error_number);
  return failed;
}

}  // namespace

CacheInventory ScanCacheDirectory(const std::filesystem::path& root, std::stop_token stop) {
  CacheInventory out;
  if (!IsOwnedCacheDirectory(root, &out.error)) {
    out.status = kCacheScanInvalidRoot;
    return out;
  }
  out.error.clear();
  DirectoryStack stack;
  {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return IoError(errno);
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
      const int error_number = errno;
      ::close(fd);
      return IoError(error_number);
    }
    stack.levels.push_back({stream, {}});
  }
  while (!stack.levels.empty()) {
    OpenDirectory& level = stack.levels.back();
    errno = 0;
    const dirent* item = ::readdir(level.stream);
    if (!item) {
      if (errno != 0) return IoError(errno);
      ::closedir(level.stream);
      stack.levels.pop_back();
      continue;
    }
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (stop.stop_requested()) {
      out.status = kCacheScanStopped;
      return out;
    }
    const int dir_fd = ::dirfd(level.stream);
    struct stat st {};
    if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return IoError(errno);
    }
    std::filesystem::path relative = level.relative / std::string(name);
    if (S_ISLNK(st.st_mode)) {
      ++out.linkCount;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dir_fd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno == ENOENT) continue;
        if (errno == ELOOP || errno == ENOTDIR) {  // replaced by a link meanwhile
          ++out.linkCount;
          continue;
        }
        return IoError(errno);
      }
      DIR* stream = ::fdopendir(child);
      if (!stream) {
        const int error_number = errno;
        ::close(child);
        return IoError(error_number);
      }
      stack.levels.push_back({stream, std::move(relative)});
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (!IsSafeRelativeCachePath(relative)) {
      ++out.unsafeCount;
      continue;
    }
    if (IsReservedRootPath(relative) || IsAppleDoubleFile(relative)) continue;
    CacheInventoryEntry entry;
    entry.category = ClassifyCacheEntryPath(relative);
    entry.path = std::move(relative);
    entry.bytes = static_cast<std::uint64_t>(st.st_size);
    entry.lastAccessUnixMs = ModificationUnixMs(st);
    out.totalBytes += entry.bytes;
    out.categoryBytes[static_cast<std::size_t>(entry.category)] += entry.bytes;
    ++out.fileCount;
    out.entries.push_back(std::move(entry));
  }
  out.complete = true;
  return out;
}

}  // namespace vell
