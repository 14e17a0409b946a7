#include "cache/cache_entry_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/cache_path_rules.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_root_marker.h"

namespace vell {
namespace {

// Closes a descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

bool RemoveCacheEntryFile(const std::filesystem::path& root, const std::filesystem::path& relative_path,
                          std::uint64_t expected_bytes, bool allow_reserved) {
  if (!IsSafeRelativeCachePath(relative_path)) return false;
  if (!allow_reserved && IsReservedRootPath(relative_path)) return false;
  if (root.empty()) return false;
  Descriptor directory(::open(root.c_str(), kDirectoryFlags));
  if (directory.get() < 0) return false;
  const std::string text = relative_path.generic_string();
  std::size_t start = 0;
  std::size_t slash = text.find('/');
  for (; slash != std::string::npos; start = slash + 1, slash = text.find('/', start)) {
    const std::string component = text.substr(start, slash - start);
    Descriptor next(::openat(directory.get(), component.c_str(), kDirectoryFlags));
    if (next.get() < 0) return false;
    directory = std::move(next);
  }
  const std::string name = text.substr(start);
  Descriptor file(::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return false;
  struct stat held {};
  if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_size < 0 ||
      static_cast<std::uint64_t>(held.st_size) != expected_bytes) {
    return false;
  }
  struct stat named {};
  if (::fstatat(directory.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino || named.st_size != held.st_size) {
    return false;
  }
  return ::unlinkat(directory.get(), name.c_str(), 0) == 0;
}

bool RemoveControlFile(const std::filesystem::path& root, const std::filesystem::path& relative_path) {
  if (!IsSafeRelativeCachePath(relative_path)) return false;
  const std::string text = relative_path.generic_string();
  if (text.substr(0, text.find('/')) != kCacheControlDirectoryName || text.find('/') == std::string::npos) {
    return false;
  }
  struct stat st {};
  if (::lstat((root / relative_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return RemoveCacheEntryFile(root, relative_path, static_cast<std::uint64_t>(st.st_size), true);
}

void RunCacheEntryDeletion(CacheDeletionResult* result, const std::filesystem::path& root, std::string_view root_id,
                           const std::vector<CacheInventoryEntry>& entries, std::stop_token stop,
                           const CacheCancelCheck& cancel) {
  if (!result) return;
  *result = CacheDeletionResult();
  if (!CacheRootMarkerMatches(root, root_id)) {
    result->status = kCacheDeletionForeignMarker;
    result->message = kCacheReasonMarkerIdentity;
    return;
  }
  for (const CacheInventoryEntry& entry : entries) {
    if (stop.stop_requested() || (cancel && cancel())) {
      result->status = kCacheDeletionStopped;
      return;
    }
    if (IsAppleDoubleFile(entry.path)) continue;
    if (entry.Protected() || IsReservedRootPath(entry.path) ||
        !RemoveCacheEntryFile(root, entry.path, entry.bytes, false)) {
      ++result->skippedCount;
      continue;
    }
    ++result->deletedCount;
    result->deletedBytes += entry.bytes;
  }
}

CacheDeletionResult DeleteCacheEntries(const std::filesystem::path& root, std::string_view root_id,
                                       const std::vector<CacheInventoryEntry>& entries, const CacheRootLock& lock,
                                       std::stop_token stop, const CacheCancelCheck& cancel) {
  CacheDeletionResult result;
  if (!IsOwnedCacheDirectory(root, &result.message)) {
    result.status = kCacheDeletionInvalidRoot;
    return result;
  }
  if (!lock.IsHeldFor(root)) {
    result.status = kCacheDeletionLockRequired;
    result.message = kCacheReasonRootLockRequired;
    return result;
  }
  RunCacheEntryDeletion(&result, root, root_id, entries, std::move(stop), cancel);
  return result;
}

}  // namespace vell
