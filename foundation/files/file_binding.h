// File bindings and stamps: a path bound to the file it names at one moment,
// so that later code can prove the path still names that same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/files/anchored_directory.h"

namespace vell {

struct FileBinding {
  std::filesystem::path path;  // canonical
  FileIdentity identity;
  AnchoredDirectoryPtr parent;
  AnchoredHandlePtr object;  // open read-only
};

// Cheap fingerprint of a source file for cache and identity keys.
struct FileStamp {
  FileIdentity identity;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// Binds `path`. True with an empty output when no file exists there (and the
// parent still verifies). Texts: "missing file binding output", "invalid file
// binding path", "unsafe file binding", "capture file binding failed", plus
// the walk's texts.
bool CaptureFileBinding(const std::filesystem::path& path, std::optional<FileBinding>* out,
                        std::string* error = nullptr);

// Whether the binding's path still names the bound file in the bound parent.
// Texts: "file binding parent changed", "file binding object changed",
// "validate file binding failed".
bool ValidateFileBinding(const FileBinding& binding, std::string* error = nullptr);

// Like CaptureFileBinding, but true only when a file was bound; a missing
// file gives false with an empty text.
bool CaptureExistingFileBinding(const std::filesystem::path& path, std::optional<FileBinding>* out,
                                std::string* error = nullptr);

// Identity, size and modification time of the file at `path`, read through a
// validated binding; empty when absent or unsafe.
std::optional<FileStamp> CaptureFileStamp(const std::filesystem::path& path);

// Identity of the regular file or directory at `path` (never through a link).
std::optional<FileIdentity> CaptureEntryIdentity(const std::filesystem::path& path);

}  // namespace vell
