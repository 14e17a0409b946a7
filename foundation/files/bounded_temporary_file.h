// A scratch file of fixed capacity, created exclusively at a chosen path,
// read and written at explicit offsets, and removed safely when dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/files/created_entry_guard.h"

namespace vell {

class BoundedTemporaryFile {
 public:
  // Creates the file (mode 0600, never reusing an existing entry) on a volume
  // that renames exclusively. Texts: "invalid bounded temporary file capacity
  // or path", "temporary_atomic_cleanup_unsupported", "exclusive temporary
  // file creation failed", "bounded temporary file creation failed".
  static std::unique_ptr<BoundedTemporaryFile> Create(const std::filesystem::path& path,
                                                      std::int64_t capacity,
                                                      std::string* error = nullptr);

  BoundedTemporaryFile(BoundedTemporaryFile&&) = default;
  BoundedTemporaryFile& operator=(BoundedTemporaryFile&&) = default;

  // Transfers within offsets 0 to capacity in pieces of at most 1 MiB.
  // Texts: "temporary file I/O exceeds capacity or closed handle",
  // "temporary file I/O failed or short read", "temporary file I/O failed".
  bool Write(std::int64_t offset, const void* bytes, std::size_t length, std::string* error = nullptr);
  bool Read(std::int64_t offset, void* buffer, std::size_t length, std::string* error = nullptr);

  // File and parent directory to stable storage. Texts: "temporary file is
  // closed", "temporary file flush failed", plus the flush texts.
  bool Flush(std::string* error = nullptr);

  std::optional<std::int64_t> Size() const;

  // Whether the path still names this very file in the same parent.
  bool IsStillBound() const;

  std::int64_t capacity() const { return capacity_; }
  const std::filesystem::path& path() const { return guard_.path; }

 private:
  BoundedTemporaryFile(CreatedEntryGuard guard, std::int64_t capacity)
      : guard_(std::move(guard)), capacity_(capacity) {}
  bool Transfer(bool write, std::int64_t offset, void* data, std::size_t length, std::string* error);

  CreatedEntryGuard guard_;
  std::int64_t capacity_ = 0;
};

}  // namespace vell
