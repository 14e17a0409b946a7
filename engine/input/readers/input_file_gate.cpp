#include "engine/input/readers/input_file_gate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/input/reasons/input_reasons.h"

namespace vell {

OwnedDescriptor::~OwnedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

const char* SpecialFileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISCHR(mode)) return "character_device";
  if (S_ISBLK(mode)) return "block_device";
  if (S_ISSOCK(mode)) return "socket";
  return "other";
}

InputFileCheck Refused(const char* reason, std::string detail) {
  InputFileCheck check;
  check.reason = reason;
  check.detail = std::move(detail);
  return check;
}

InputFileCheck RefusedByErrno(int error) {
  const std::string name = std::string("errno=") + std::to_string(error) + " (" + std::strerror(error) + ")";
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Refused(input_reason::kInputMissing, name);
    case ELOOP:
      return Refused(input_reason::kInputLinkLoop, name);
    case EISDIR:
      return Refused(input_reason::kInputIsDirectory, name);
    case ENXIO:  // a socket, or a device without its driver
      return Refused(input_reason::kInputNotRegularFile, name);
    default:
      return Refused(input_reason::kInputUnreadable, name);
  }
}


InputFileCheck CheckDescriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return RefusedByErrno(errno);
  if (S_ISDIR(status.st_mode)) return Refused(input_reason::kInputIsDirectory, "directory");
  if (!S_ISREG(status.st_mode)) return Refused(input_reason::kInputNotRegularFile, SpecialFileKind(status.st_mode));
  if (status.st_size <= 0) return Refused(input_reason::kEmptyInput, "size=0");
  InputFileCheck check;
  check.ok = true;
  check.size = static_cast<std::uint64_t>(status.st_size);
  check.device = static_cast<std::uint64_t>(status.st_dev);
  check.inode = static_cast<std::uint64_t>(status.st_ino);
  check.modifiedNanoseconds =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  return check;
}

// Non-blocking: opening a FIFO for reading would otherwise wait for a
// writer.
int OpenNonBlocking(const std::filesystem::path& path, InputFileCheck& check) {
  if (path.empty()) {
    check = Refused(input_reason::kInputMissing, "empty path");
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) check = RefusedByErrno(errno);
  return fd;
}

}  // namespace

InputFileCheck CheckInputFile(const std::filesystem::path& path) {
  InputFileCheck check;
  const OwnedDescriptor fd(OpenNonBlocking(path, check));
  if (fd.get() < 0) return check;
  return CheckDescriptor(fd.get());
}

std::string OpenServiceReason(const InputFileCheck& check, const char* openFailed) {
  if (check.reason == input_reason::kInputMissing || check.reason == input_reason::kInputUnreadable) {
    return openFailed;
  }
  return check.reason;
}

int OpenCheckedInputFile(const std::filesystem::path& path, InputFileCheck& check) {
  OwnedDescriptor fd(OpenNonBlocking(path, check));
  if (fd.get() < 0) return -1;
  check = CheckDescriptor(fd.get());
  if (!check.ok) return -1;
  // A regular file: reads never block, but the libraries expect ordinary
  // descriptor semantics.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    check = RefusedByErrno(errno);
    return -1;
  }
  return fd.Release();
}

}  // namespace vell
