#include "foundation/files/anchored_directory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_sync.h"
#include "platform/random_bytes.h"
#include "platform/rename_ops.h"

namespace vell {

AnchoredDirectory::~AnchoredDirectory() {
  if (fd >= 0) ::close(fd);
}

AnchoredHandle::~AnchoredHandle() {
  if (fd >= 0) ::close(fd);
}

std::optional<std::filesystem::path> MakeRandomEntryName(std::string_view prefix) {
  unsigned char bytes[16];
  platform::FillRandomBytes(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string name(prefix);
  for (unsigned char b : bytes) {
    name.push_back(kDigits[b >> 4]);
    name.push_back(kDigits[b & 0xf]);
  }
  std::filesystem::path result(name);
  if (!IsPlainChildName(result)) return std::nullopt;
  return result;
}

AnchoredHandlePtr OpenAnchoredChild(const AnchoredDirectoryPtr& directory,
                                    const std::filesystem::path& name, bool writable,
                                    bool exclusive_create, bool allow_directory, bool* exists) {
  if (exists) *exists = false;
  if (!directory || !IsPlainChildName(name)) return nullptr;
  int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (writable ? O_RDWR : O_RDONLY);
  if (exclusive_create) flags |= O_CREAT | O_EXCL;
  int fd = ::openat(directory->fd, name.c_str(), flags, 0600);
  if (fd < 0) {
    const int e = errno;
    if (exists) *exists = exclusive_create ? (e == EEXIST) : (e != ENOENT);
    errno = e;
    return nullptr;
  }
  struct stat st {};
  std::optional<FileIdentity> identity;
  if (::fstat(fd, &st) == 0) identity = IdentityFromStat(st);
  if (!identity || (identity->is_directory && !allow_directory)) {
    ::close(fd);
    if (exists && !exclusive_create) *exists = true;
    errno = identity ? EISDIR : EINVAL;
    return nullptr;
  }
  if (exists && !exclusive_create) *exists = true;
  try {
    return std::make_shared<AnchoredHandle>(fd, *identity);
  } catch (...) {
    ::close(fd);
    return nullptr;
  }
}

AnchoredDirectoryPtr OpenAnchoredSubdirectory(const AnchoredDirectoryPtr& parent,
                                              const std::filesystem::path& name, bool create,
                                              bool* created) {
  if (created) *created = false;
  if (!parent || !IsPlainChildName(name)) {
    errno = EINVAL;
    return nullptr;
  }
  std::optional<FileIdentity> made;
  if (create) {
    if (::mkdirat(parent->fd, name.c_str(), 0700) != 0) return nullptr;
    if (created) *created = true;
    struct stat st {};
    if (::fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    made = IdentityFromStat(st);
    if (!made || !made->is_directory) {
      errno = ENOTDIR;
      return nullptr;
    }
  }
  int fd = ::openat(parent->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Linux checks O_DIRECTORY before O_NOFOLLOW; report a link as ELOOP.
    if (errno == ENOTDIR) {
      struct stat st {};
      const bool is_link = ::fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      errno = is_link ? ELOOP : ENOTDIR;
    }
    return nullptr;
  }
  std::optional<FileIdentity> identity = IdentityFromDescriptor(fd);
  if (!identity || !identity->is_directory || (made && *made != *identity)) {
    ::close(fd);
    errno = ENOTDIR;
    return nullptr;
  }
  try {
    return std::make_shared<AnchoredDirectory>(fd, parent->path / name, *identity);
  } catch (...) {
    ::close(fd);
    errno = ENOMEM;
    return nullptr;
  }
}

int RenameExclusive(const AnchoredDirectoryPtr& directory, const std::filesystem::path& from,
                    const std::filesystem::path& to) {
  if (!directory || !IsPlainChildName(from) || !IsPlainChildName(to)) return 3;
  switch (platform::RenameNoReplaceAt(directory->fd, from.c_str(), to.c_str(), nullptr)) {
    case platform::RenameOutcome::kDone:
      return 0;
    case platform::RenameOutcome::kTargetExists:
      return 1;
    case platform::RenameOutcome::kUnsupported:
      return 2;
    case platform::RenameOutcome::kFailed:
      break;
  }
  return 3;
}

bool FlushAnchoredFile(const AnchoredHandlePtr& handle, std::string* error) {
  if (!handle) {
    SetErrorText(error, "invalid anchored file flush");
    return false;
  }
  if (platform::FullSyncFile(handle->fd) != 0) {
    SetErrorText(error, "full-sync anchored file failed");
    return false;
  }
  return true;
}

bool FlushAnchoredDirectory(const AnchoredDirectoryPtr& directory, std::string* error) {
  if (!directory || platform::SyncDirectory(directory->fd) != 0) {
    SetErrorText(error, "flush anchored directory failed");
    return false;
  }
  return true;
}

std::optional<std::uint64_t> LinkCountOf(const AnchoredHandlePtr& handle) {
  if (!handle) return std::nullopt;
  struct stat st {};
  if (::fstat(handle->fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_nlink);
}

}  // namespace vell
