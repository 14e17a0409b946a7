#include "foundation/files/anchored_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"

namespace vell {
namespace {

constexpr std::uint64_t kChunk = 1048576;

ssize_t PreadRetry(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

bool HasOneLink(const AnchoredHandlePtr& handle) {
  auto links = LinkCountOf(handle);
  return links && *links == 1;
}

}  // namespace

AnchoredFile CopyAnchoredFile(const AnchoredFile& file) {
  AnchoredFile copy;
  copy.path = file.path;
  copy.identity = file.identity;
  copy.sha256 = file.sha256;
  copy.size_limit = file.size_limit;
  copy.parent = file.parent;
  copy.name = file.name;
  copy.handle = file.handle;
  return copy;
}

bool HashAnchoredFile(const AnchoredHandlePtr& handle, std::uint64_t size_limit,
                      std::string* out_hex, std::string* error) {
  if (!handle) {
    SetErrorText(error, "invalid anchored hash input");
    return false;
  }
  try {
    Sha256Hasher hasher;
    std::lock_guard<std::mutex> lock(handle->io_lock);
    struct stat st {};
    if (::fstat(handle->fd, &st) != 0 || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > size_limit) {
      SetErrorText(error, "anchored file exceeds size limit");
      return false;
    }
    // Sized for the file as found, so that small files do not cost a whole
    // chunk; a file that grows meanwhile is still read in sizeable pieces.
    constexpr std::uint64_t kSmallChunk = 65536;
    const std::uint64_t found = static_cast<std::uint64_t>(st.st_size) + 1;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(kChunk, std::max(kSmallChunk, found))));
    std::uint64_t offset = 0;
    for (;;) {
      platform::FaultAt("anchored_hash_read");
      const std::uint64_t left = size_limit - offset;
      const std::size_t request =
          offset >= size_limit ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
      ssize_t got = PreadRetry(handle->fd, buffer.data(), request, offset);
      if (got < 0) {
        SetErrorText(error, "read anchored file failed");
        return false;
      }
      if (got == 0) {
        std::string hex;
        if (!hasher.FinishHex(&hex)) {
          SetErrorText(error, "finalize anchored hash failed");
          return false;
        }
        if (out_hex) *out_hex = std::move(hex);
        return true;
      }
      if (offset >= size_limit || static_cast<std::uint64_t>(got) > left) {
        SetErrorText(error, "anchored file exceeds size limit");
        return false;
      }
      if (!hasher.Update(buffer.data(), static_cast<std::size_t>(got))) {
        SetErrorText(error, "hash anchored file failed");
        return false;
      }
      offset += static_cast<std::uint64_t>(got);
    }
  } catch (...) {
    SetErrorText(error, "hash anchored file failed");
    return false;
  }
}

bool CaptureAnchoredFileReceipt(const AnchoredDirectoryPtr& parent, const std::filesystem::path& name,
                                const std::filesystem::path& full_path,
                                const std::optional<std::string>& expected_digest,
                                std::uint64_t size_limit, AnchoredFile* out, std::string* error) {
  try {
    AnchoredHandlePtr handle = OpenAnchoredChild(parent, name, false, false, false);
    if (!handle) {
      SetErrorText(error, "open anchored file failed");
      return false;
    }
    std::string digest;
    if (!HashAnchoredFile(handle, size_limit, &digest, error)) return false;
    if (expected_digest && *expected_digest != digest) {
      SetErrorText(error, "anchored file digest mismatch");
      return false;
    }
    if (out) {
      out->path = full_path;
      out->identity = handle->identity;
      out->sha256 = std::move(digest);
      out->size_limit = size_limit;
      out->parent = parent;
      out->name = name;
      out->handle = std::move(handle);
    }
    return true;
  } catch (...) {
    SetErrorText(error, "capture anchored file receipt failed");
    return false;
  }
}

bool CaptureAnchoredFile(const std::filesystem::path& path,
                         const std::optional<std::string>& expected_digest,
                         std::uint64_t size_limit, AnchoredFile* out, std::string* error) {
  try {
    auto canonical = CanonicalizePrivatePath(path);
    if (!canonical || !IsPlainChildName(canonical->filename())) {
      SetErrorText(error, "invalid anchored file path");
      return false;
    }
    AnchoredDirectoryPtr parent = OpenAnchoredDirectory(canonical->parent_path(), false, nullptr, error);
    if (!parent) return false;
    return CaptureAnchoredFileReceipt(parent, canonical->filename(), *canonical, expected_digest,
                                      size_limit, out, error);
  } catch (...) {
    SetErrorText(error, "capture anchored file failed");
    return false;
  }
}

bool CaptureAnchoredFileWithError(const std::filesystem::path& path,
                                  const std::optional<std::string>& expected_digest,
                                  std::uint64_t size_limit, AnchoredFile* out, std::string* error) {
  std::string local;
  if (CaptureAnchoredFile(path, expected_digest, size_limit, out, &local)) return true;
  SetErrorText(error, local);
  return false;
}

bool ValidateAnchoredFile(const AnchoredFile& file, std::string* error) {
  try {
    if (!file.parent || !IsPlainChildName(file.name)) {
      SetErrorText(error, "verified file lacks anchor");
      return false;
    }
    AnchoredFile again;
    if (!CaptureAnchoredFileReceipt(file.parent, file.name, file.path, file.sha256, file.size_limit,
                                    &again, error)) {
      return false;
    }
    if (again.identity != file.identity) {
      SetErrorText(error, "verified file identity changed");
      return false;
    }
    return true;
  } catch (...) {
    SetErrorText(error, "validate anchored file failed");
    return false;
  }
}

bool ReadVerifiedFile(const AnchoredFile& file, std::vector<std::uint8_t>* out,
                      std::uint64_t max_bytes, std::string* error) {
  if (out == nullptr || !file.handle) {
    SetErrorText(error, "invalid verified file read output");
    return false;
  }
  try {
    std::lock_guard<std::mutex> lock(file.handle->io_lock);
    struct stat st {};
    if (::fstat(file.handle->fd, &st) != 0 || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > std::min(file.size_limit, max_bytes)) {
      SetErrorText(error, "verified file exceeds size limit");
      return false;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    out->assign(size, 0);
    std::size_t done = 0;
    while (done < size) {
      ssize_t got = PreadRetry(file.handle->fd, out->data() + done, size - done, done);
      if (got <= 0) {
        SetErrorText(error, "read verified file failed");
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    std::string digest;
    if (!Sha256HexOfBytes(*out, &digest) || digest != file.sha256) {
      SetErrorText(error, "verified file changed during read");
      return false;
    }
    return true;
  } catch (...) {
    SetErrorText(error, "read verified file failed");
    return false;
  }
}

namespace {

// Opens a single-link regular child of an anchored folder for reading:
// kRetainedChildCaptured with the handle, kRetainedChildMissing when the name
// is absent, kRetainedChildFailed with the error text otherwise.
int OpenRetainedChild(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                      AnchoredHandlePtr* handle, std::string* error) {
  if (!directory || !IsPlainChildName(name) || !VerifyDirectoryAnchor(directory)) {
    SetErrorText(error, "invalid retained child read");
    return kRetainedChildFailed;
  }
  bool exists = false;
  *handle = OpenAnchoredChild(directory, name, false, false, false, &exists);
  if (!*handle) {
    if (!exists && VerifyDirectoryAnchor(directory)) return kRetainedChildMissing;
    SetErrorText(error, "child exists but cannot be safely read");
    return kRetainedChildFailed;
  }
  if (!HasOneLink(*handle)) {
    SetErrorText(error, "child exists but cannot be safely read");
    return kRetainedChildFailed;
  }
  return kRetainedChildCaptured;
}

}  // namespace

int ReadRetainedChildFile(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                          std::uint64_t size_limit, AnchoredFile* out, std::string* error) {
  if (out == nullptr) {
    SetErrorText(error, "invalid retained child read");
    return kRetainedChildFailed;
  }
  try {
    *out = AnchoredFile{};
    AnchoredHandlePtr handle;
    const int opened = OpenRetainedChild(directory, name, &handle, error);
    if (opened != kRetainedChildCaptured) return opened;
    std::string digest;
    if (!HashAnchoredFile(handle, size_limit, &digest, error)) return kRetainedChildFailed;
    AnchoredHandlePtr again = OpenAnchoredChild(directory, name, false, false, false);
    if (!again || again->identity != handle->identity || !HasOneLink(handle) ||
        !VerifyDirectoryAnchor(directory)) {
      SetErrorText(error, "child binding changed during read");
      return kRetainedChildFailed;
    }
    out->path = directory->path / name;
    out->identity = handle->identity;
    out->sha256 = std::move(digest);
    out->size_limit = size_limit;
    out->parent = directory;
    out->name = name;
    out->handle = std::move(handle);
    return kRetainedChildCaptured;
  } catch (...) {
    SetErrorText(error, "retained child read failed");
    return kRetainedChildFailed;
  }
}

int ReadRetainedChildPrefix(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                            std::size_t max_bytes, std::vector<std::uint8_t>* out, std::string* error) {
  if (out == nullptr) {
    SetErrorText(error, "invalid retained child read");
    return kRetainedChildFailed;
  }
  try {
    out->clear();
    AnchoredHandlePtr handle;
    const int opened = OpenRetainedChild(directory, name, &handle, error);
    if (opened != kRetainedChildCaptured) return opened;
    std::vector<std::uint8_t> bytes(max_bytes);
    std::size_t done = 0;
    {
      std::lock_guard<std::mutex> lock(handle->io_lock);
      while (done < max_bytes) {
        platform::FaultAt("anchored_prefix_read");
        const ssize_t got = PreadRetry(handle->fd, bytes.data() + done, max_bytes - done, done);
        if (got < 0) {
          SetErrorText(error, "read anchored file failed");
          return kRetainedChildFailed;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
      }
    }
    AnchoredHandlePtr again = OpenAnchoredChild(directory, name, false, false, false);
    if (!again || again->identity != handle->identity || !HasOneLink(handle) ||
        !VerifyDirectoryAnchor(directory)) {
      SetErrorText(error, "child binding changed during read");
      return kRetainedChildFailed;
    }
    bytes.resize(done);
    *out = std::move(bytes);
    return kRetainedChildCaptured;
  } catch (...) {
    SetErrorText(error, "retained child read failed");
    return kRetainedChildFailed;
  }
}

}  // namespace vell
