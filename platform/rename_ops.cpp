#include "platform/rename_ops.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/fault_seam.h"

namespace vell::platform {
namespace {

bool IsUnsupportedErrno(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }

RenameOutcome RenameWithFlags(int dir_fd, const char* from, const char* to, unsigned flags,
                              const char* point, int* error_number) {
  if (error_number) *error_number = 0;
  int rc;
  int injected = FaultAt(point);
  if (injected != 0) {
    errno = injected;
    rc = -1;
  } else {
    rc = ::renameat2(dir_fd, from, dir_fd, to, flags);
  }
  if (rc == 0) return RenameOutcome::kDone;
  int e = errno;
  if (error_number) *error_number = e;
  if ((flags & RENAME_NOREPLACE) && e == EEXIST) return RenameOutcome::kTargetExists;
  if (IsUnsupportedErrno(e)) return RenameOutcome::kUnsupported;
  return RenameOutcome::kFailed;
}

std::mutex g_cache_mutex;
std::map<dev_t, RenameCapabilities> g_cache;

bool CreateScratch(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

RenameOutcome RenameNoReplaceAt(int dir_fd, const char* from, const char* to, int* error_number) {
  return RenameWithFlags(dir_fd, from, to, RENAME_NOREPLACE, "rename_noreplace", error_number);
}

RenameOutcome ExchangeAt(int dir_fd, const char* a, const char* b, int* error_number) {
  return RenameWithFlags(dir_fd, a, b, RENAME_EXCHANGE, "rename_exchange", error_number);
}

bool QueryRenameCapabilities(int dir_fd, const char* scratch_a, const char* scratch_b,
                             RenameCapabilities* out) {
  if (out == nullptr || scratch_a == nullptr || scratch_b == nullptr) return false;
  *out = RenameCapabilities{};
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const bool use_cache = !FaultHookInstalled();
  if (use_cache) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    auto it = g_cache.find(st.st_dev);
    if (it != g_cache.end()) {
      *out = it->second;
      return true;
    }
  }
  if (!CreateScratch(dir_fd, scratch_a)) return false;
  if (!CreateScratch(dir_fd, scratch_b)) {
    ::unlinkat(dir_fd, scratch_a, 0);
    return false;
  }
  RenameCapabilities caps;
  int e = 0;
  switch (RenameNoReplaceAt(dir_fd, scratch_a, scratch_b, &e)) {
    case RenameOutcome::kTargetExists:
      caps.exclusive_valid = true;
      caps.exclusive_supported = true;
      break;
    case RenameOutcome::kUnsupported:
    case RenameOutcome::kDone:  // the flag was ignored: as good as unsupported
      caps.exclusive_valid = true;
      caps.exclusive_supported = false;
      break;
    case RenameOutcome::kFailed:
      break;
  }
  // After an ignored flag only scratch_b exists; recreate scratch_a so that
  // the exchange has two entries to swap.
  if (::faccessat(dir_fd, scratch_a, F_OK, AT_SYMLINK_NOFOLLOW) != 0) CreateScratch(dir_fd, scratch_a);
  switch (ExchangeAt(dir_fd, scratch_a, scratch_b, &e)) {
    case RenameOutcome::kDone:
      caps.swap_valid = true;
      caps.swap_supported = true;
      break;
    case RenameOutcome::kUnsupported:
      caps.swap_valid = true;
      caps.swap_supported = false;
      break;
    default:
      break;
  }
  ::unlinkat(dir_fd, scratch_a, 0);
  ::unlinkat(dir_fd, scratch_b, 0);
  *out = caps;
  if (use_cache && caps.exclusive_valid && caps.swap_valid) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    g_cache[st.st_dev] = caps;
  }
  return true;
}

void ClearRenameCapabilityCache() {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  g_cache.clear();
}

}  // namespace vell::platform
