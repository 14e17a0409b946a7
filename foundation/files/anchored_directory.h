// Directories and entries held open by descriptor. An anchored directory was
// reached from "/" component by component without following any link; all
// work inside it goes through its descriptor and the *at system calls, so a
// path that is later moved or replaced by a link cannot redirect it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/files/durable_file_conventions.h"

namespace vell {

// Immutable once made; closes its descriptor with the last reference.
struct AnchoredDirectory {
  AnchoredDirectory(int fd_in, std::filesystem::path path_in, FileIdentity identity_in)
      : fd(fd_in), path(std::move(path_in)), identity(identity_in) {}
  ~AnchoredDirectory();
  AnchoredDirectory(const AnchoredDirectory&) = delete;
  AnchoredDirectory& operator=(const AnchoredDirectory&) = delete;

  const int fd;
  const std::filesystem::path path;  // canonical path it was reached by
  const FileIdentity identity;
};

// An open child entry; closes its descriptor with the last reference.
struct AnchoredHandle {
  AnchoredHandle(int fd_in, FileIdentity identity_in) : fd(fd_in), identity(identity_in) {}
  ~AnchoredHandle();
  AnchoredHandle(const AnchoredHandle&) = delete;
  AnchoredHandle& operator=(const AnchoredHandle&) = delete;

  const int fd;
  const FileIdentity identity;  // taken right after opening
  // Serialises the layer's positioned reads, writes, hashing and flushes.
  mutable std::mutex io_lock;
};

using AnchoredDirectoryPtr = std::shared_ptr<AnchoredDirectory>;
using AnchoredHandlePtr = std::shared_ptr<AnchoredHandle>;

// The prefix followed by 32 lower-case hex digits of 16 random bytes; empty
// when the result would not be a plain child name.
std::optional<std::filesystem::path> MakeRandomEntryName(std::string_view prefix);

// Opens (or exclusively creates, mode 0600) the entry `name` of `directory`
// without following links. Only regular files, and directories when allowed,
// are accepted. `exists` tells whether something occupies the name: with
// create, when the create failed with EEXIST; without, for every failure but
// ENOENT and for an entry of the wrong type.
AnchoredHandlePtr OpenAnchoredChild(const AnchoredDirectoryPtr& directory,
                                    const std::filesystem::path& name, bool writable,
                                    bool exclusive_create, bool allow_directory,
                                    bool* exists = nullptr);

// Opens the subdirectory `name`, or with `create` makes it (mode 0700; an
// existing entry is a failure) and checks that the opened directory is the
// one made. `created` tells whether mkdirat succeeded. errno of the failing
// call is kept for the caller.
AnchoredDirectoryPtr OpenAnchoredSubdirectory(const AnchoredDirectoryPtr& parent,
                                              const std::filesystem::path& name, bool create,
                                              bool* created = nullptr);

// Renames `from` to `to` inside `directory` unless `to` exists: 0 done, 1 the
// target exists, 2 the volume cannot rename exclusively, 3 anything else
// (missing directory and names that are not plain included).
int RenameExclusive(const AnchoredDirectoryPtr& directory, const std::filesystem::path& from,
                    const std::filesystem::path& to);

// Data and metadata of the file to stable storage.
// Texts: "invalid anchored file flush", "full-sync anchored file failed".
bool FlushAnchoredFile(const AnchoredHandlePtr& handle, std::string* error = nullptr);
// The directory's entries to stable storage. Text: "flush anchored directory failed".
bool FlushAnchoredDirectory(const AnchoredDirectoryPtr& directory, std::string* error = nullptr);

// st_nlink of the handle; empty for a null handle or a failed fstat.
std::optional<std::uint64_t> LinkCountOf(const AnchoredHandlePtr& handle);

}  // namespace vell
