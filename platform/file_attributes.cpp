#include "platform/file_attributes.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fault_seam.h"

namespace vell::platform {
namespace {

bool Injected(const char* point) {
  if (int e = FaultAt(point); e != 0) {
    errno = e;
    return true;
  }
  return false;
}

}  // namespace

int ChangeOwner(int fd, uid_t uid, gid_t gid) {
  if (Injected("fchown")) return -1;
  return ::fchown(fd, uid, gid);
}

int ChangeMode(int fd, mode_t mode) {
  if (Injected("fchmod")) return -1;
  return ::fchmod(fd, mode);
}

ssize_t ListAttributes(int fd, char* buffer, std::size_t size) {
  if (Injected("flistxattr")) return -1;
  return ::flistxattr(fd, buffer, size);
}

ssize_t GetAttribute(int fd, const char* name, void* buffer, std::size_t size) {
  if (Injected("fgetxattr")) return -1;
  return ::fgetxattr(fd, name, buffer, size);
}

int SetAttribute(int fd, const char* name, const void* value, std::size_t size) {
  if (Injected("fsetxattr")) return -1;
  return ::fsetxattr(fd, name, value, size, 0);
}

int RemoveAttribute(int fd, const char* name) {
  if (Injected("fremovexattr")) return -1;
  return ::fremovexattr(fd, name);
}

bool IsUntouchableAttribute(std::string_view name) {
  return name.substr(0, 9) == "security." || name.substr(0, 7) == "system.";
}

bool IsAttributeUnsupportedErrno(int error_number) {
  return error_number == ENOTSUP || error_number == EOPNOTSUPP;
}

}  // namespace vell::platform
