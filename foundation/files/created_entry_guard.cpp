#include "foundation/files/created_entry_guard.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_sync.h"

namespace vell {
namespace {

// Exclusive rename; on a volume that cannot rename exclusively, a plain rename
// when nothing occupies the target (the deletion names are random 128-bit
// names, and the identity is checked again after the move).
int MoveAside(const AnchoredDirectoryPtr& parent, const std::filesystem::path& from,
              const std::filesystem::path& to) {
  int r = RenameExclusive(parent, from, to);
  if (r != 2) return r;
  struct stat st {};
  if (::fstatat(parent->fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  if (errno != ENOENT) return 3;
  return ::renameat(parent->fd, from.c_str(), parent->fd, to.c_str()) == 0 ? 0 : 3;
}

}  // namespace

CreatedEntryGuard::CreatedEntryGuard(std::filesystem::path path_in, FileIdentity identity_in,
                                     AnchoredDirectoryPtr parent_in, std::filesystem::path name_in,
                                     AnchoredHandlePtr file_in, AnchoredDirectoryPtr directory_in)
    : path(std::move(path_in)),
      identity(identity_in),
      parent(std::move(parent_in)),
      name(std::move(name_in)),
      file(std::move(file_in)),
      directory(std::move(directory_in)) {}

CreatedEntryGuard::~CreatedEntryGuard() {
  if (parent) Rollback();
  Release();
}

CreatedEntryGuard::CreatedEntryGuard(CreatedEntryGuard&& other) noexcept
    : path(std::move(other.path)),
      identity(other.identity),
      parent(std::move(other.parent)),
      name(std::move(other.name)),
      file(std::move(other.file)),
      directory(std::move(other.directory)),
      state(other.state),
      deletion_name(std::move(other.deletion_name)) {
  other.Release();
}

CreatedEntryGuard& CreatedEntryGuard::operator=(CreatedEntryGuard&& other) noexcept {
  if (this == &other) return *this;
  if (parent) Rollback();
  Release();
  path = std::move(other.path);
  identity = other.identity;
  parent = std::move(other.parent);
  name = std::move(other.name);
  file = std::move(other.file);
  directory = std::move(other.directory);
  state = other.state;
  deletion_name = std::move(other.deletion_name);
  other.Release();
  return *this;
}

void CreatedEntryGuard::Release() noexcept {
  parent.reset();
  file.reset();
  directory.reset();
  path.clear();
  name.clear();
  deletion_name.clear();
  state = 3;
}

void CreatedEntryGuard::Dismiss() noexcept { Release(); }

bool CreatedEntryGuard::RetainedHandleStillGuarded() const {
  if (identity.is_directory) return directory && directory->identity == identity;
  if (!file || file->identity != identity) return false;
  auto links = LinkCountOf(file);
  return links && *links == 1;
}

bool CreatedEntryGuard::Rollback() noexcept {
  try {
    if (!parent) return false;
    if (!IsPlainChildName(name)) return false;
    if (identity.device == 0 || (identity.inode == 0 && identity.reserved == 0)) return false;
    if (state == 3) return true;
    if (state == 2) {
      if (platform::SyncDirectory(parent->fd) != 0) return false;
      state = 3;
      return true;
    }
    if (!RetainedHandleStillGuarded()) return false;
    if (state == 0) {
      AnchoredHandlePtr current = OpenAnchoredChild(parent, name, false, false, true);
      if (!current || current->identity != identity) return false;
      bool moved = false;
      for (int attempt = 0; attempt < 32 && !moved; ++attempt) {
        auto candidate = MakeRandomEntryName(".kestrine-delete-");
        if (!candidate) return false;
        int r = MoveAside(parent, name, *candidate);
        if (r == 0) {
          deletion_name = *candidate;
          state = 1;
          moved = true;
        } else if (r != 1) {
          return false;
        }
      }
      if (!moved) return false;
    }
    // State 1: the entry is under its deletion name.
    if (platform::SyncDirectory(parent->fd) != 0) return false;
    AnchoredHandlePtr doomed = OpenAnchoredChild(parent, deletion_name, false, false, true);
    if (doomed && doomed->identity == identity &&
        ::unlinkat(parent->fd, deletion_name.c_str(), identity.is_directory ? AT_REMOVEDIR : 0) == 0) {
      state = 2;
      if (platform::SyncDirectory(parent->fd) != 0) return false;
      state = 3;
      return true;
    }
    // Not ours any more, or not removable (a directory someone filled): put it back.
    if (MoveAside(parent, deletion_name, name) == 0) {
      state = 0;
      deletion_name.clear();
      platform::SyncDirectory(parent->fd);
    }
    return false;
  } catch (...) {
    return false;
  }
}

void RollbackCreatedEntries(std::vector<CreatedEntryGuard>& guards) noexcept {
  for (auto it = guards.rbegin(); it != guards.rend(); ++it) {
    it->Rollback();
    it->Dismiss();
  }
  guards.clear();
}

}  // namespace vell
