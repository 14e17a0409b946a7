// Guard of a file or directory the durable file layer created. Unless it is
// dismissed, the guard removes the entry again when it is dropped: the entry
// is moved to a ".kestrine-delete-" name, unlinked there, and the parent is
// flushed. It never removes an entry that is no longer the one it created or
// a file that gained a second name.
#pragma once

#include <filesystem>
#include <vector>

#include "foundation/files/anchored_directory.h"

namespace vell {

class CreatedEntryGuard {
 public:
  CreatedEntryGuard() = default;
  // A guard in state 0 of the entry `name` inside `parent`.
  CreatedEntryGuard(std::filesystem::path path_in, FileIdentity identity_in,
                    AnchoredDirectoryPtr parent_in, std::filesystem::path name_in,
                    AnchoredHandlePtr file_in, AnchoredDirectoryPtr directory_in);
  ~CreatedEntryGuard();

  CreatedEntryGuard(CreatedEntryGuard&& other) noexcept;
  // Rolls back the entry this guard still holds, then takes over.
  CreatedEntryGuard& operator=(CreatedEntryGuard&& other) noexcept;
  CreatedEntryGuard(const CreatedEntryGuard&) = delete;
  CreatedEntryGuard& operator=(const CreatedEntryGuard&) = delete;

  // Keeps the entry and forgets it (state 3).
  void Dismiss() noexcept;
  // Removes the entry; true once the removal is durable. A failed attempt
  // resumes from where it stopped on the next call.
  bool Rollback() noexcept;

  // True while the guard holds an entry (it has a parent).
  bool armed() const { return parent != nullptr; }

  std::filesystem::path path;
  FileIdentity identity;
  AnchoredDirectoryPtr parent;
  std::filesystem::path name;
  AnchoredHandlePtr file;
  AnchoredDirectoryPtr directory;
  // 0 under its name, 1 moved to the deletion name, 2 unlinked with the
  // parent's flush pending, 3 removal durable (or dismissed).
  int state = 0;
  std::filesystem::path deletion_name;

 private:
  void Release() noexcept;
  bool RetainedHandleStillGuarded() const;
};

// Rolls back and dismisses every guard of a creation list, newest first,
// then clears the list.
void RollbackCreatedEntries(std::vector<CreatedEntryGuard>& guards) noexcept;

}  // namespace vell
