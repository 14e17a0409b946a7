#include "platform/file_sync.h"

#include <cerrno>
#include <unistd.h>

#include "platform/fault_seam.h"

namespace vell::platform {
namespace {

int SyncWithSeam(int fd, const char* point) {
  if (int injected = FaultAt(point); injected != 0) {
    errno = injected;
    return -1;
  }
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

int FullSyncFile(int fd) { return SyncWithSeam(fd, "full_sync"); }

int SyncDirectory(int fd) { return SyncWithSeam(fd, "sync_directory"); }

}  // namespace vell::platform
