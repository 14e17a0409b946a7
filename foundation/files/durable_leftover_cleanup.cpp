#include "foundation/files/durable_leftover_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/created_entry_guard.h"

namespace vell {
namespace {

const char* const kWorkingPrefixes[] = {
    ".kestrine-private-", ".kestrine-publish-",     ".kestrine-delete-",
    ".kestrine-write-",   "kestrine-export-write-", "kestrine-export-publish-",
};

std::vector<std::string> ListNames(int dir_fd) {
  std::vector<std::string> names;
  int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return names;
  }
  while (struct dirent* entry = ::readdir(stream)) names.emplace_back(entry->d_name);
  ::closedir(stream);
  return names;
}

}  // namespace

bool IsStaleDurableEntryName(const std::string& name) {
  for (const char* prefix : kWorkingPrefixes) {
    const std::string p(prefix);
    if (name.size() != p.size() + 32 || name.compare(0, p.size(), p) != 0) continue;
    return name.find_first_not_of("0123456789abcdef", p.size()) == std::string::npos;
  }
  return false;
}

bool RemoveStaleDurableEntries(const std::filesystem::path& directory, std::chrono::seconds min_age,
                               int* removed, std::string* error) {
  if (removed) *removed = 0;
  try {
    AnchoredDirectoryPtr dir = OpenAnchoredDirectory(directory, false, nullptr, error);
    if (!dir) return false;
    return RemoveStaleDurableEntries(dir, min_age, removed, error);
  } catch (...) {
    SetErrorText(error, "remove stale durable entries failed");
    return false;
  }
}

bool RemoveStaleDurableEntries(const AnchoredDirectoryPtr& dir, std::chrono::seconds min_age, int* removed,
                               std::string* error) {
  if (removed) *removed = 0;
  if (!dir) {
    SetErrorText(error, "remove stale durable entries failed");
    return false;
  }
  try {
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : ListNames(dir->fd)) {
      if (!IsStaleDurableEntryName(name)) continue;
      AnchoredHandlePtr handle = OpenAnchoredChild(dir, name, false, false, true);
      if (!handle) continue;
      struct stat st {};
      if (::fstat(handle->fd, &st) != 0) continue;
      if (now - st.st_ctim.tv_sec < static_cast<std::time_t>(min_age.count())) continue;
      CreatedEntryGuard guard;
      if (handle->identity.is_directory) {
        AnchoredDirectoryPtr sub = OpenAnchoredSubdirectory(dir, name, false);
        if (!sub || sub->identity != handle->identity) continue;
        guard = CreatedEntryGuard(dir->path / name, sub->identity, dir, name, nullptr, sub);
      } else {
        guard = CreatedEntryGuard(dir->path / name, handle->identity, dir, name, handle, nullptr);
      }
      if (guard.Rollback() && removed) ++*removed;
      guard.Dismiss();
    }
    return true;
  } catch (...) {
    SetErrorText(error, "remove stale durable entries failed");
    return false;
  }
}

}  // namespace vell
