#include "foundation/files/create_once_publication.h"

#include <cerrno>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/append_once_record.h"
#include "foundation/encoder_creation.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"

namespace vell {
namespace {

// The file a call created, settled when the call returns: handed to the
// caller's guard output, or rolled back.
class PendingCreation {
 public:
  explicit PendingCreation(std::optional<CreatedEntryGuard>* guard_out) : guard_out_(guard_out) {}
  ~PendingCreation() { Release(); }
  PendingCreation(const PendingCreation&) = delete;
  PendingCreation& operator=(const PendingCreation&) = delete;

  CreatedEntryGuard guard;

 private:
  void Release() noexcept {
    try {
      if (!guard.parent || !IsPlainChildName(guard.name) || !guard.file) return;
      RefreshOriginalCreationIdentity(guard, nullptr);
      if (guard_out_) {
        guard_out_->emplace(std::move(guard));
        return;
      }
      guard = CreatedEntryGuard();  // rolls the file back
    } catch (...) {
    }
  }
  std::optional<CreatedEntryGuard>* guard_out_;
};

bool SingleLink(const AnchoredHandlePtr& handle) {
  auto links = LinkCountOf(handle);
  return links && *links == 1;
}

}  // namespace

bool MatchExistingCreateOnceDestination(const AnchoredDirectoryPtr& parent, const std::filesystem::path& name,
                                        const std::filesystem::path& path, const std::string& expected_digest,
                                        std::uint64_t size_bound,
                                        const std::optional<FileIdentity>& source_identity,
                                        AnchoredFile* receipt_out, std::string* error) {
  AnchoredFile existing;
  if (!CaptureAnchoredFileReceipt(parent, name, path, expected_digest, size_bound, &existing, nullptr)) {
    SetErrorText(error, "create-once destination already exists or is unsafe");
    return false;
  }
  if (source_identity && *source_identity == existing.identity) {
    SetErrorText(error, "create-once destination aliases source");
    return false;
  }
  if (!SingleLink(existing.handle)) {
    SetErrorText(error, "create-once destination has multiple names");
    return false;
  }
  if (receipt_out) *receipt_out = std::move(existing);
  return true;
}

bool FinalizeExclusiveDestination(const AnchoredDirectoryPtr& parent, const std::filesystem::path& name,
                                  CreatedEntryGuard& pending, const std::string& expected_digest,
                                  std::uint64_t size_bound, AnchoredFile* receipt_out,
                                  std::optional<CreatedEntryGuard>* guard_out, std::string* error) {
  AnchoredFile readback;
  if (ReadRetainedChildFile(parent, name, size_bound, &readback, nullptr) != kRetainedChildCaptured ||
      readback.sha256 != expected_digest) {
    SetErrorText(error, "exclusive destination readback changed");
    return false;
  }
  struct stat st {};
  if (!pending.file || ::fstat(pending.file->fd, &st) != 0) {
    SetErrorText(error, "exclusive destination retained object changed");
    return false;
  }
  auto held = IdentityFromStat(st);
  if (!held || held->is_directory || held->device != pending.identity.device ||
      held->device != readback.identity.device || held->inode != readback.identity.inode ||
      readback.identity.is_directory) {
    SetErrorText(error, "exclusive destination retained object changed");
    return false;
  }
  if (!SingleLink(readback.handle)) {
    SetErrorText(error, "exclusive destination has multiple names");
    return false;
  }
  platform::FaultAt("create_once.before_directory_flush");
  if (!FlushAnchoredDirectory(parent, error)) return false;
  AnchoredFile final_readback;
  if (ReadRetainedChildFile(parent, name, size_bound, &final_readback, nullptr) != kRetainedChildCaptured ||
      final_readback.sha256 != expected_digest) {
    SetErrorText(error, "exclusive destination final binding changed");
    return false;
  }
  auto now = IdentityFromDescriptor(pending.file->fd);
  if (!now || *now != final_readback.identity) {
    SetErrorText(error, "exclusive destination final object changed");
    return false;
  }
  try {
    pending.file = final_readback.handle;
    pending.identity = final_readback.identity;
    if (receipt_out) *receipt_out = std::move(final_readback);
  } catch (...) {
    SetErrorText(error, "record exclusive destination failed");
    return false;
  }
  if (guard_out) {
    guard_out->emplace(std::move(pending));
  } else {
    pending.Dismiss();
  }
  return true;
}

bool PublishCreateOnce(const std::filesystem::path& destination, const std::vector<std::uint8_t>& bytes,
                       AnchoredFile* receipt_out, std::optional<CreatedEntryGuard>* guard_out,
                       std::string* error) {
  if (guard_out && guard_out->has_value()) {
    SetErrorText(error, "create-once output already owns a path");
    return false;
  }
  try {
    PendingCreation pending(guard_out);
    auto canonical = CanonicalizePrivatePath(destination);
    if (!canonical || !IsPlainChildName(canonical->filename())) {
      SetErrorText(error, "invalid create-once destination");
      return false;
    }
    const std::filesystem::path name = canonical->filename();
    AnchoredDirectoryPtr parent = OpenAnchoredDirectory(canonical->parent_path(), false, nullptr, error);
    if (!parent) return false;
    std::string digest;
    if (!Sha256HexOfBytes(bytes, &digest)) {
      SetErrorText(error, "hash create-once bytes failed");
      return false;
    }
    auto match_existing = [&] {
      return MatchExistingCreateOnceDestination(parent, name, *canonical, digest, bytes.size(), std::nullopt,
                                                receipt_out, error);
    };
    bool occupied = false;
    if (OpenAnchoredChild(parent, name, false, false, true, &occupied) || occupied) return match_existing();

    // The content is written and flushed under a working name and only then
    // given the destination name with an exclusive rename, so that the name
    // never shows a partial file, whenever the process ends.
    AnchoredHandlePtr temp;
    std::filesystem::path temp_name;
    for (int attempt = 0; attempt < 32 && !temp; ++attempt) {
      auto candidate = MakeRandomEntryName(".kestrine-write-");
      if (!candidate) break;
      bool exists = false;
      temp = OpenAnchoredChild(parent, *candidate, true, true, false, &exists);
      if (!temp && !exists) break;
      temp_name = *candidate;
    }
    if (!temp) {
      SetErrorText(error, "exclusive destination creation failed");
      return false;
    }
    CreatedEntryGuard temporary(parent->path / temp_name, temp->identity, parent, temp_name, temp, nullptr);
    if (!WriteExclusiveDestination(temp, bytes, error)) return false;
    if (!RefreshOriginalCreationIdentity(temporary, error)) return false;
    platform::FaultAt("create_once.temporary_written");
    switch (RenameExclusive(parent, temp_name, name)) {
      case 0:
        break;
      case 1:
        temporary = CreatedEntryGuard();
        return match_existing();
      case 2:
        SetErrorText(error, "create-once exclusive rename unsupported");
        return false;
      default:
        SetErrorText(error, "exclusive destination creation failed");
        return false;
    }
    pending.guard = CreatedEntryGuard(*canonical, temporary.identity, parent, name, temp, nullptr);
    temporary.Dismiss();
    platform::FaultAt("create_once.placed");
    return FinalizeExclusiveDestination(parent, name, pending.guard, digest, bytes.size(), receipt_out,
                                        guard_out, error);
  } catch (...) {
    SetErrorText(error, "exclusive destination creation failed");
    return false;
  }
}

bool CopyCreateOnce(const AnchoredFile& source, const std::filesystem::path& destination,
                    AnchoredFile* receipt_out, std::optional<CreatedEntryGuard>* guard_out, std::string* error,
                    const std::function<bool(std::string*)>& before_create,
                    const std::function<void()>& after_create) {
  if (guard_out && guard_out->has_value()) {
    SetErrorText(error, "create-once copy output already owns a path");
    return false;
  }
  auto notify = [&after_create]() {
    if (!after_create) return;
    try {
      after_create();
    } catch (...) {
    }
  };
  try {
    PendingCreation pending(guard_out);
    if (!source.handle || source.handle->identity != source.identity) {
      SetErrorText(error, "source lacks retained copy handle");
      return false;
    }
    std::string current;
    if (!HashAnchoredFile(source.handle, source.size_limit, &current, nullptr) || current != source.sha256) {
      SetErrorText(error, "retained source content changed before copy");
      return false;
    }
    auto canonical = CanonicalizePrivatePath(destination);
    if (!canonical || !IsPlainChildName(canonical->filename())) {
      SetErrorText(error, "invalid create-once copy destination");
      return false;
    }
    const std::filesystem::path name = canonical->filename();
    AnchoredDirectoryPtr parent = OpenAnchoredDirectory(canonical->parent_path(), false, nullptr, error);
    if (!parent) return false;
    if (before_create && !before_create(error)) {
      notify();
      return false;
    }
    bool exists = false;
    AnchoredHandlePtr created = OpenAnchoredChild(parent, name, true, true, false, &exists);
    notify();
    if (!created) {
      if (!exists) {
        SetErrorText(error, "exclusive copy destination creation failed");
        return false;
      }
      return MatchExistingCreateOnceDestination(parent, name, *canonical, source.sha256, source.size_limit,
                                                source.identity, receipt_out, error);
    }
    pending.guard = CreatedEntryGuard(*canonical, created->identity, parent, name, created, nullptr);
    if (!CopyAnchoredBytes(source.handle, created, source.size_limit, error)) return false;
    return FinalizeExclusiveDestination(parent, name, pending.guard, source.sha256, source.size_limit,
                                        receipt_out, guard_out, error);
  } catch (...) {
    SetErrorText(error, "exclusive copy destination creation failed");
    return false;
  }
}

bool CopyAnchoredBytes(const AnchoredHandlePtr& source, const AnchoredHandlePtr& destination,
                       std::uint64_t size_bound, std::string* error) {
  if (!source || !destination || source.get() == destination.get()) {
    SetErrorText(error, "invalid anchored copy handle");
    return false;
  }
  try {
    constexpr std::uint64_t kChunk = 1048576;
    std::vector<std::uint8_t> buffer(kChunk);
    std::unique_lock<std::mutex> source_lock(source->io_lock, std::defer_lock);
    std::unique_lock<std::mutex> destination_lock(destination->io_lock, std::defer_lock);
    for (;;) {
      source_lock.lock();
      if (destination_lock.try_lock()) break;
      source_lock.unlock();
      ::sched_yield();
      destination_lock.lock();
      if (source_lock.try_lock()) break;
      destination_lock.unlock();
    }
    struct stat st {};
    if (::fstat(source->fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > size_bound) {
      SetErrorText(error, "anchored copy source exceeds size limit");
      return false;
    }
    std::uint64_t offset = 0;
    for (;;) {
      platform::FaultAt("anchored_copy_read");
      const std::uint64_t left = size_bound - offset;
      const std::size_t request = offset >= size_bound ? 1 : static_cast<std::size_t>(std::min(kChunk, left));
      ssize_t got = ::pread(source->fd, buffer.data(), request, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        SetErrorText(error, "read anchored copy failed");
        return false;
      }
      if (got == 0) return FlushAnchoredFile(destination, error);
      if (offset >= size_bound || static_cast<std::uint64_t>(got) > left) {
        SetErrorText(error, "anchored copy source exceeds size limit");
        return false;
      }
      std::size_t written = 0;
      while (written < static_cast<std::size_t>(got)) {
        ssize_t w = ::pwrite(destination->fd, buffer.data() + written, static_cast<std::size_t>(got) - written,
                             static_cast<off_t>(offset + written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          SetErrorText(error, "write anchored copy failed");
          return false;
        }
        written += static_cast<std::size_t>(w);
      }
      offset += static_cast<std::uint64_t>(got);
    }
  } catch (...) {
    SetErrorText(error, "copy anchored file failed");
    return false;
  }
}

}  // namespace vell
