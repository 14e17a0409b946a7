#include "foundation/encoder_creation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/file_binding.h"
#include "platform/file_sync.h"

namespace vell {

AnchoredHandlePtr RetainEncoderDescriptor(int encoder_fd, FileIdentity* identity_out, std::string* error) {
  int duplicate = ::fcntl(encoder_fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    SetErrorText(error, "retain encoder descriptor failed");
    return nullptr;
  }
  try {
    auto identity = IdentityFromDescriptor(duplicate);
    if (!identity) {
      ::close(duplicate);
      return nullptr;
    }
    auto handle = std::make_shared<AnchoredHandle>(duplicate, *identity);
    if (identity_out) *identity_out = *identity;
    return handle;
  } catch (...) {
    ::close(duplicate);
    SetErrorText(error, "retain encoder identity failed");
    return nullptr;
  }
}

std::optional<CreatedEntryGuard> CreateExclusiveExportDirectory(const std::filesystem::path& destination,
                                                                std::string* error) {
  try {
    AnchoredDirectoryPtr parent = OpenAnchoredDirectory(destination, false, nullptr, error);
    if (!parent) return std::nullopt;
    for (int attempt = 0; attempt < 32; ++attempt) {
      auto name = MakeRandomEntryName(".kestrine-export-");
      if (!name) break;
      bool created = false;
      AnchoredDirectoryPtr made = OpenAnchoredSubdirectory(parent, *name, true, &created);
      if (!created) continue;
      if (!made) break;
      CreatedEntryGuard guard(parent->path / *name, made->identity, parent, *name, nullptr, made);
      if (!FlushAnchoredDirectory(parent)) {
        SetErrorText(error, "flush anchored directory failed");
        return std::nullopt;  // dropping the guard removes the directory
      }
      return std::optional<CreatedEntryGuard>(std::move(guard));
    }
    SetErrorText(error, "exclusive export directory creation failed");
    return std::nullopt;
  } catch (...) {
    SetErrorText(error, "exclusive export directory failed");
    return std::nullopt;
  }
}

bool RefreshOriginalCreationIdentity(CreatedEntryGuard& receipt, std::string* error) {
  if (!receipt.file) {
    SetErrorText(error, "missing original creation handle");
    return false;
  }
  auto fresh = IdentityFromDescriptor(receipt.file->fd);
  if (!fresh || fresh->is_directory || fresh->device != receipt.identity.device) {
    SetErrorText(error, "original creation identity unavailable");
    return false;
  }
  if (*fresh == receipt.identity && *fresh == receipt.file->identity) return true;
  int duplicate = ::fcntl(receipt.file->fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    SetErrorText(error, "duplicate original creation handle failed");
    return false;
  }
  try {
    receipt.file = std::make_shared<AnchoredHandle>(duplicate, *fresh);
    receipt.identity = *fresh;
    return true;
  } catch (...) {
    ::close(duplicate);
    SetErrorText(error, "retain original creation identity failed");
    return false;
  }
}

bool FinalizeEncoderCreation(CreatedEntryGuard& receipt, AnchoredFile* out, std::string* error) {
  if (out == nullptr || !receipt.parent || !IsPlainChildName(receipt.name) || !receipt.file) return false;
  try {
    if (platform::FullSyncFile(receipt.file->fd) != 0) {
      SetErrorText(error, "full-sync anchored file failed");
      return false;
    }
    if (!RefreshOriginalCreationIdentity(receipt, error)) return false;
    AnchoredFile captured;
    if (!CaptureAnchoredFile(receipt.path, std::nullopt, std::numeric_limits<std::uint64_t>::max(),
                             &captured, nullptr) ||
        captured.identity != receipt.identity || !ValidateAnchoredFile(captured)) {
      SetErrorText(error, "encoded output identity changed during finalize");
      return false;
    }
    auto links = LinkCountOf(captured.handle);
    if (!links || *links != 1) {
      SetErrorText(error, "encoded output has multiple names");
      return false;
    }
    if (!VerifyDirectoryAnchor(receipt.parent)) {
      SetErrorText(error, "encoded output parent flush capability unavailable");
      return false;
    }
    if (!FlushAnchoredDirectory(receipt.parent, error)) return false;
    if (!VerifyDirectoryAnchor(receipt.parent, error) || !ValidateAnchoredFile(captured, error)) return false;
    receipt.file = captured.handle;
    *out = std::move(captured);
    return true;
  } catch (...) {
    SetErrorText(error, "encoder creation finalization failed");
    return false;
  }
}

bool ValidateCompletedEncoderCreation(const CreatedEntryGuard& receipt, const AnchoredFile& completed,
                                      std::string* error) {
  try {
    if (!receipt.parent || !IsPlainChildName(receipt.name) || !receipt.file ||
        receipt.file.get() != completed.handle.get() || receipt.identity != completed.identity ||
        receipt.name != completed.name) {
      SetErrorText(error, "completed encoder creation witness changed");
      return false;
    }
    if (!VerifyReservedDirectory(receipt.parent, completed.path.parent_path(), error)) return false;
    auto before = IdentityFromDescriptor(receipt.file->fd);
    const bool content_ok = before && *before == receipt.identity && ValidateAnchoredFile(completed);
    auto after = IdentityFromDescriptor(receipt.file->fd);
    if (!content_ok || !after || *after != receipt.identity) {
      SetErrorText(error, "completed encoder creation identity or content changed");
      return false;
    }
    return true;
  } catch (...) {
    SetErrorText(error, "validate completed encoder creation failed");
    return false;
  }
}

bool ObservePendingEncoderRecovery(CreatedEntryGuard& receipt, std::string* error) {
  try {
    if (!receipt.parent || !IsPlainChildName(receipt.name) || !receipt.file) {
      SetErrorText(error, "missing pending encoder creation handle");
      return false;
    }
    platform::FullSyncFile(receipt.file->fd);
    if (!RefreshOriginalCreationIdentity(receipt, error)) return false;
    std::optional<FileBinding> binding;
    if (VerifyReservedDirectory(receipt.parent, receipt.path.parent_path()) &&
        CaptureFileBinding(receipt.path, &binding, nullptr) && binding &&
        binding->identity == receipt.identity) {
      receipt.file = binding->object;
      return true;
    }
    SetErrorText(error, "pending encoder path no longer names its creation");
    return false;
  } catch (...) {
    SetErrorText(error, "pending encoder recovery observation failed");
    return false;
  }
}

}  // namespace vell
