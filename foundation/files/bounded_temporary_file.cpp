#include "foundation/files/bounded_temporary_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/foundation_reasons.h"
#include "foundation/files/rename_support.h"

namespace vell {

std::unique_ptr<BoundedTemporaryFile> BoundedTemporaryFile::Create(const std::filesystem::path& path,
                                                                   std::int64_t capacity,
                                                                   std::string* error) {
  try {
    auto canonical = CanonicalizePrivatePath(path);
    if (capacity < 1 || !canonical || !IsPlainChildName(canonical->filename())) {
      SetErrorText(error, "invalid bounded temporary file capacity or path");
      return nullptr;
    }
    AnchoredDirectoryPtr parent = OpenAnchoredDirectory(canonical->parent_path(), false, nullptr, error);
    if (!parent) return nullptr;
    platform::RenameCapabilities caps;
    if (!QueryVolumeRenameCapabilities(parent, &caps) || !caps.exclusive_valid ||
        !caps.exclusive_supported) {
      SetErrorText(error, foundation_reason::kTemporaryAtomicCleanupUnsupported);
      return nullptr;
    }
    const std::filesystem::path name = canonical->filename();
    AnchoredHandlePtr handle = OpenAnchoredChild(parent, name, true, true, false);
    if (!handle) {
      SetErrorText(error, "exclusive temporary file creation failed");
      return nullptr;
    }
    CreatedEntryGuard guard(*canonical, handle->identity, parent, name, handle, nullptr);
    return std::unique_ptr<BoundedTemporaryFile>(new BoundedTemporaryFile(std::move(guard), capacity));
  } catch (...) {
    SetErrorText(error, "bounded temporary file creation failed");
    return nullptr;
  }
}

bool BoundedTemporaryFile::Transfer(bool write, std::int64_t offset, void* data, std::size_t length,
                                    std::string* error) {
  if (offset < 0 || offset > capacity_ ||
      static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(capacity_ - offset) ||
      !guard_.file) {
    SetErrorText(error, "temporary file I/O exceeds capacity or closed handle");
    return false;
  }
  try {
    constexpr std::size_t kPiece = 1048576;
    std::lock_guard<std::mutex> lock(guard_.file->io_lock);
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < length) {
      const std::size_t piece = std::min(kPiece, length - done);
      const off_t at = static_cast<off_t>(offset + static_cast<std::int64_t>(done));
      ssize_t moved = write ? ::pwrite(guard_.file->fd, bytes + done, piece, at)
                            : ::pread(guard_.file->fd, bytes + done, piece, at);
      if (moved < 0 && errno == EINTR) continue;
      if (moved <= 0) {
        SetErrorText(error, "temporary file I/O failed or short read");
        return false;
      }
      done += static_cast<std::size_t>(moved);
    }
    return true;
  } catch (...) {
    SetErrorText(error, "temporary file I/O failed");
    return false;
  }
}

bool BoundedTemporaryFile::Write(std::int64_t offset, const void* bytes, std::size_t length,
                                 std::string* error) {
  return Transfer(true, offset, const_cast<void*>(bytes), length, error);
}

bool BoundedTemporaryFile::Read(std::int64_t offset, void* buffer, std::size_t length,
                                std::string* error) {
  return Transfer(false, offset, buffer, length, error);
}

bool BoundedTemporaryFile::Flush(std::string* error) {
  if (!guard_.file || !guard_.parent) {
    SetErrorText(error, "temporary file is closed");
    return false;
  }
  try {
    std::lock_guard<std::mutex> lock(guard_.file->io_lock);
    return FlushAnchoredFile(guard_.file, error) && FlushAnchoredDirectory(guard_.parent, error);
  } catch (...) {
    SetErrorText(error, "temporary file flush failed");
    return false;
  }
}

std::optional<std::int64_t> BoundedTemporaryFile::Size() const {
  if (!guard_.file) return std::nullopt;
  struct stat st {};
  if (::fstat(guard_.file->fd, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool BoundedTemporaryFile::IsStillBound() const {
  try {
    if (!guard_.parent || !IsPlainChildName(guard_.name) || !guard_.file) return false;
    AnchoredDirectoryPtr reopened = OpenAnchoredDirectory(guard_.path.parent_path(), false, nullptr, nullptr);
    if (!reopened || reopened->identity != guard_.parent->identity) return false;
    AnchoredHandlePtr current = OpenAnchoredChild(guard_.parent, guard_.name, false, false, false);
    return current && current->identity == guard_.identity;
  } catch (...) {
    return false;
  }
}

}  // namespace vell
