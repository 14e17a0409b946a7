#include "foundation/files/append_once_record.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/created_entry_guard.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"

namespace vell {
namespace {

// Identity of the created descriptor, provided it is still a regular file on
// the device it was created on.
std::optional<FileIdentity> FreshRegularIdentity(const AnchoredHandlePtr& created) {
  auto fresh = IdentityFromDescriptor(created->fd);
  if (!fresh || fresh->is_directory || fresh->device != created->identity.device) return std::nullopt;
  return fresh;
}

bool SingleLink(const AnchoredHandlePtr& handle) {
  auto links = LinkCountOf(handle);
  return links && *links == 1;
}

enum class StagedPlacement { kPlaced, kRefused, kUnsupported, kUndetermined };

// Writes the payload into a fresh working file and renames it to `name`
// without replacing anything, so that the name only ever shows a complete
// record. A working file that is not placed is removed again; one a killed
// process leaves is a working name the leftover cleanup removes.
StagedPlacement PlaceFromTemporary(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                                   const std::vector<std::uint8_t>& payload, const std::string& digest,
                                   AnchoredHandlePtr* placed, bool* written, std::string* write_text,
                                   std::string* error) {
  struct stat st {};
  if (::fstatat(directory->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    SetErrorText(error, "append destination already exists");
    return StagedPlacement::kRefused;
  }
  AnchoredHandlePtr temporary;
  std::filesystem::path temporary_name;
  for (int attempt = 0; attempt < 32 && !temporary; ++attempt) {
    auto candidate = MakeRandomEntryName(".kestrine-write-");
    if (!candidate) break;
    bool exists = false;
    temporary = OpenAnchoredChild(directory, *candidate, true, true, false, &exists);
    if (!temporary && !exists) break;
    temporary_name = *candidate;
  }
  if (!temporary) {
    SetErrorText(error, "append temporary creation failed");
    return StagedPlacement::kRefused;
  }
  CreatedEntryGuard guard(directory->path / temporary_name, temporary->identity, directory, temporary_name,
                          temporary, nullptr);
  *written = WriteExclusiveDestination(temporary, payload, write_text);
  AnchoredFile readback;
  if (!CaptureAnchoredFileReceipt(directory, temporary_name, directory->path / temporary_name, digest,
                                  payload.size(), &readback, nullptr) ||
      readback.identity != temporary->identity) {
    SetErrorText(error, *written ? "append temporary readback changed" : *write_text);
    return StagedPlacement::kRefused;
  }
  platform::FaultAt("append.temporary_written");
  switch (RenameExclusive(directory, temporary_name, name)) {
    case 0:
      break;
    case 1:
      SetErrorText(error, "append destination already exists");
      return StagedPlacement::kRefused;
    case 2:
      return StagedPlacement::kUnsupported;
    default: {
      // The rename reported a failure: find out where the record is.
      AnchoredHandlePtr under_name = OpenAnchoredChild(directory, name, false, false, false);
      if (!under_name || under_name->identity != temporary->identity) {
        AnchoredHandlePtr still = OpenAnchoredChild(directory, temporary_name, false, false, false);
        if (still && still->identity == temporary->identity) {
          SetErrorText(error, "append publication failed");
          return StagedPlacement::kRefused;
        }
        guard.Dismiss();
        SetErrorText(error, "append creation could not be confirmed");
        return StagedPlacement::kUndetermined;
      }
    }
  }
  guard.Dismiss();
  *placed = std::move(temporary);
  return StagedPlacement::kPlaced;
}

}  // namespace

bool WriteExclusiveDestination(const AnchoredHandlePtr& handle, const std::uint8_t* bytes,
                               std::size_t length, std::string* error) {
  if (!handle) {
    SetErrorText(error, "invalid exclusive destination handle");
    return false;
  }
  try {
    std::lock_guard<std::mutex> lock(handle->io_lock);
    if (static_cast<std::uint64_t>(length) >
        static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      SetErrorText(error, "exclusive destination exceeds offset limit");
      return false;
    }
    constexpr std::size_t kPiece = 1048576;
    std::size_t done = 0;
    while (done < length) {
      const std::size_t piece = std::min(kPiece, length - done);
      ssize_t wrote;
      if (int injected = platform::FaultAt("pwrite"); injected != 0) {
        errno = injected;
        wrote = -1;
      } else {
        wrote = ::pwrite(handle->fd, bytes + done, piece, static_cast<off_t>(done));
      }
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 1) {
        SetErrorText(error, "write exclusive destination failed");
        return false;
      }
      done += static_cast<std::size_t>(wrote);
    }
    return FlushAnchoredFile(handle, error);
  } catch (...) {
    SetErrorText(error, "write exclusive destination failed");
    return false;
  }
}

bool WriteExclusiveDestination(const AnchoredHandlePtr& handle, const std::vector<std::uint8_t>& bytes,
                               std::string* error) {
  return WriteExclusiveDestination(handle, bytes.data(), bytes.size(), error);
}

int AppendOnceRecord(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                     const std::vector<std::uint8_t>& payload, AnchoredFile* out, std::string* error) {
  try {
    if (out) *out = AnchoredFile{};
    if (!directory || !IsPlainChildName(name) || payload.empty()) {
      SetErrorText(error, "invalid append destination or payload");
      return kAppendNotCreated;
    }
    if (!VerifyDirectoryAnchor(directory)) {
      SetErrorText(error, "append parent binding unavailable");
      return kAppendNotCreated;
    }
    std::string digest;
    if (!Sha256HexOfBytes(payload, &digest)) {
      SetErrorText(error, "hash append payload failed");
      return kAppendNotCreated;
    }
    AnchoredHandlePtr created;
    bool written = false;
    std::string write_text;
    const StagedPlacement placement =
        PlaceFromTemporary(directory, name, payload, digest, &created, &written, &write_text, error);
    if (placement == StagedPlacement::kRefused) return kAppendNotCreated;
    if (placement == StagedPlacement::kUndetermined) return kAppendUndetermined;
    if (placement == StagedPlacement::kUnsupported) {
      // The volume cannot rename without replacing: the record is created
      // under its name and filled there.
      bool exists = false;
      created = OpenAnchoredChild(directory, name, true, true, false, &exists);
      if (!created) {
        SetErrorText(error, exists ? "append destination already exists" : "append creation could not be confirmed");
        return exists ? kAppendNotCreated : kAppendUndetermined;
      }
      platform::FaultAt("append.created");
      write_text.clear();
      written = WriteExclusiveDestination(created, payload, &write_text);
    } else {
      platform::FaultAt("append.created");
    }

    AnchoredFile receipt;
    std::string step_text;
    if (!CaptureAnchoredFileReceipt(directory, name, directory->path / name, digest, payload.size(),
                                    &receipt, &step_text)) {
      SetErrorText(error, step_text);
      return kAppendUndetermined;
    }
    auto fresh = FreshRegularIdentity(created);
    if (!fresh || receipt.identity != *fresh) {
      SetErrorText(error, "append retained object identity is indeterminate");
      return kAppendUndetermined;
    }
    if (!SingleLink(receipt.handle) || !VerifyDirectoryAnchor(directory)) {
      SetErrorText(error, "append namespace is indeterminate");
      return kAppendUndetermined;
    }
    std::string flush_text;
    const bool flushed = FlushAnchoredDirectory(directory, &flush_text);

    AnchoredFile second;
    if (!VerifyDirectoryAnchor(directory) ||
        !CaptureAnchoredFileReceipt(directory, name, directory->path / name, digest, payload.size(),
                                    &second, nullptr)) {
      SetErrorText(error, "append final binding is indeterminate");
      return kAppendUndetermined;
    }
    if (!SingleLink(second.handle)) {
      SetErrorText(error, "append final link count is indeterminate");
      return kAppendUndetermined;
    }
    AnchoredHandlePtr last = OpenAnchoredChild(directory, name, false, false, false);
    fresh = FreshRegularIdentity(created);
    if (!fresh || !last || second.identity != *fresh || last->identity != *fresh ||
        !VerifyDirectoryAnchor(directory)) {
      SetErrorText(error, "append post-readback binding is indeterminate");
      return kAppendUndetermined;
    }
    second.identity = *fresh;
    if (out) *out = std::move(second);
    if (written && flushed) {
      if (error) error->clear();
      return kAppendDurable;
    }
    std::string text = "record is visible; durability is not confirmed: ";
    text += write_text;
    if (!write_text.empty() && !flush_text.empty()) text += "; ";
    text += flush_text;
    SetErrorText(error, text);
    return kAppendNotDurable;
  } catch (...) {
    SetErrorText(error, "append outcome could not be confirmed");
    return kAppendUndetermined;
  }
}

}  // namespace vell
