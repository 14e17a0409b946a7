#include "foundation/files/atomic_file_replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/append_once_record.h"
#include "foundation/files/authority_metadata.h"
#include "foundation/files/create_once_publication.h"
#include "foundation/encoder_creation.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"
#include "platform/rename_ops.h"

namespace vell {
namespace {

// Directories created to reach the destination: removed last first unless
// the replacement commits.
class DirectoryGuards {
 public:
  ~DirectoryGuards() { RollbackCreatedEntries(list); }
  void DismissAll() {
    for (auto& guard : list) guard.Dismiss();
  }
  std::vector<CreatedEntryGuard> list;
};

// State of one publication.
struct Publication {
  AnchoredDirectoryPtr directory;
  std::filesystem::path destination;  // canonical
  std::filesystem::path name;         // destination's name
  bool export_form = false;
  CreatedEntryGuard* temporary = nullptr;  // the new file, under its temporary or publish name
  FileIdentity new_identity;
  AnchoredHandlePtr previous;         // the previous file, when one exists
  CreatedEntryGuard backup;           // previous file under the publish name, after the exchange
  CreatedEntryGuard final_name;       // new file under the destination name, after the exclusive rename
  bool exchanged = false;
  bool placed = false;
};

bool HoldsIdentity(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                   const FileIdentity& identity) {
  auto handle = OpenAnchoredChild(directory, name, false, false, false);
  return handle && handle->identity == identity;
}

// Moves the new file from its temporary name to a fresh publish name.
// `unsupported` tells the caller to report code 1.
bool SealAuthorityTemporary(Publication& p, bool* unsupported, std::string* error) {
  *unsupported = false;
  auto publish = MakeRandomEntryName(p.export_form ? "kestrine-export-publish-" : ".kestrine-publish-");
  if (!publish) {
    SetErrorText(error, "authority publication name allocation failed");
    return false;
  }
  CreatedEntryGuard publish_guard(p.directory->path / *publish, p.new_identity, p.directory, *publish,
                                  p.temporary->file, nullptr);
  int sealed = RenameExclusive(p.directory, p.temporary->name, *publish);
  if (sealed != 0) {
    publish_guard.Dismiss();
    *unsupported = sealed == 2;
    SetErrorText(error, sealed == 2 ? "atomic authority source sealing unsupported"
                                    : "atomic authority source sealing failed");
    return false;
  }
  p.temporary->Dismiss();
  if (HoldsIdentity(p.directory, *publish, p.new_identity)) {
    *p.temporary = std::move(publish_guard);
    return true;
  }
  publish_guard.Dismiss();
  FlushAnchoredDirectory(p.directory);
  SetErrorText(error, "authority temporary source identity changed");
  return false;
}

void UndoAuthorityPublication(Publication& p) noexcept {
  try {
    if (p.exchanged) {
      const bool intact = p.previous && HoldsIdentity(p.directory, p.name, p.new_identity) &&
                          HoldsIdentity(p.directory, p.temporary->name, p.previous->identity);
      if (intact && ExchangeNames(p.directory, p.temporary->name, p.name) == 0) {
        p.exchanged = false;
        p.backup.Dismiss();
        FlushAnchoredDirectory(p.directory);
        p.temporary->Rollback();
        return;
      }
      // Cannot undo safely: keep both files, the new one in place and the
      // previous one under the publish name.
      p.backup.Dismiss();
      p.temporary->Dismiss();
      return;
    }
    if (p.placed) {
      p.final_name.Rollback();
      p.final_name.Dismiss();
      p.temporary->Dismiss();
    }
  } catch (...) {
  }
}

int Fail(std::string* error, const std::string& text, int code = kReplaceFailed) {
  SetErrorText(error, text);
  return code;
}

constexpr std::size_t kCancellableChunk = 262144;  // 256 KiB
constexpr std::size_t kPlainChunk = 1048576;

// The temporary of a streaming replacement: positioned writes from offset 0,
// each piece also fed to the digest.
class TemporaryStream final : public ReplacementStream {
 public:
  TemporaryStream(AnchoredHandlePtr handle, const std::function<bool()>* cancelled)
      : handle_(std::move(handle)), cancelled_(cancelled && *cancelled ? cancelled : nullptr) {}

  bool Write(const void* data, std::size_t length) override {
    if (failed_) return false;
    if (length == 0) return true;
    if (data == nullptr) return Stop("write exclusive destination failed");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t chunk = cancelled_ ? kCancellableChunk : kPlainChunk;
    std::size_t done = 0;
    while (done < length) {
      if (cancelled_ && (*cancelled_)()) {
        cancelled_by_check_ = true;
        return Stop("atomic replacement cancelled");
      }
      const std::size_t piece = std::min(chunk, length - done);
      if (offset_ > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - piece) {
        return Stop("exclusive destination exceeds offset limit");
      }
      if (!WritePiece(bytes + done, piece)) return Stop("write exclusive destination failed");
      if (!hasher_.Update(bytes + done, piece)) return Stop("hash atomic replacement bytes failed");
      offset_ += piece;
      done += piece;
    }
    return true;
  }

  // After the writer: the last cancellation check, the flush and the digest.
  bool Finish(std::string* digest, std::string* error) {
    if (!failed_ && cancelled_ && (*cancelled_)()) {
      cancelled_by_check_ = true;
      Stop("atomic replacement cancelled");
    }
    if (failed_) {
      SetErrorText(error, text_);
      return false;
    }
    if (!FlushAnchoredFile(handle_, error)) return false;
    if (!hasher_.FinishHex(digest)) {
      SetErrorText(error, "hash atomic replacement bytes failed");
      return false;
    }
    return true;
  }

  std::uint64_t size() const { return offset_; }
  bool cancelled() const { return cancelled_by_check_; }
  bool failed() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  bool Stop(const char* text) {
    if (!failed_) text_ = text;
    failed_ = true;
    return false;
  }

  bool WritePiece(const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard<std::mutex> lock(handle_->io_lock);
    std::size_t done = 0;
    while (done < length) {
      ssize_t wrote;
      if (int injected = platform::FaultAt("pwrite"); injected != 0) {
        errno = injected;
        wrote = -1;
      } else {
        wrote = ::pwrite(handle_->fd, bytes + done, length - done, static_cast<off_t>(offset_ + done));
      }
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 1) return false;
      done += static_cast<std::size_t>(wrote);
    }
    return true;
  }

  AnchoredHandlePtr handle_;
  const std::function<bool()>* cancelled_;
  Sha256Hasher hasher_;
  std::uint64_t offset_ = 0;
  bool failed_ = false;
  bool cancelled_by_check_ = false;
  std::string text_;
};

// Where the new content comes from: a buffer, a captured file or a writer.
struct ReplacementContent {
  const std::vector<std::uint8_t>* bytes = nullptr;
  const AnchoredFile* source = nullptr;
  const ReplacementWriter* writer = nullptr;
  const std::function<bool()>* cancelled = nullptr;
  bool was_cancelled = false;
};

int Replace(const std::filesystem::path& destination, ReplacementContent& content,
            AnchoredFile* receipt_out, std::string* error,
            const std::optional<FileBinding>* admission, const std::function<bool(std::string*)>& before_publish,
            CreatedEntryGuard* temporary_guard_out, DirectoryGuards& directories, CreatedEntryGuard& local_temporary) {
  const AnchoredFile* source = content.source;
  Publication p;
  auto canonical = CanonicalizePrivatePath(destination);
  if (!canonical || !IsPlainChildName(canonical->filename())) {
    return Fail(error, "invalid atomic replacement destination");
  }
  p.destination = *canonical;
  p.name = canonical->filename();
  p.export_form = source != nullptr && p.name.native().front() != '.';
  p.temporary = temporary_guard_out ? temporary_guard_out : &local_temporary;

  p.directory = OpenAnchoredDirectory(canonical->parent_path(), true, &directories.list, error, kCreateStaged);
  if (!p.directory) return kReplaceFailed;

  std::string digest;
  std::uint64_t bound = 0;
  if (source) {
    if (!ValidateAnchoredFile(*source, error)) return kReplaceFailed;
    digest = source->sha256;
    bound = source->size_limit;
  } else if (content.bytes) {
    if (!Sha256HexOfBytes(*content.bytes, &digest)) return Fail(error, "hash atomic replacement bytes failed");
    bound = content.bytes->size();
  }

  // The temporary.
  AnchoredHandlePtr temp;
  std::filesystem::path temp_name;
  for (int attempt = 0; attempt < 32 && !temp; ++attempt) {
    auto candidate = MakeRandomEntryName(p.export_form ? "kestrine-export-write-" : ".kestrine-write-");
    if (!candidate) return Fail(error, "temporary authority name allocation failed");
    bool exists = false;
    temp = OpenAnchoredChild(p.directory, *candidate, true, true, false, &exists);
    if (!temp && !exists) return Fail(error, "exclusive authority temporary creation failed");
    temp_name = *candidate;
  }
  if (!temp) return Fail(error, "temporary authority name allocation exhausted");
  *p.temporary = CreatedEntryGuard(p.directory->path / temp_name, temp->identity, p.directory, temp_name, temp, nullptr);
  platform::FaultAt("replace.temporary_created");

  bool written = false;
  if (source) {
    written = CopyAnchoredBytes(source->handle, temp, bound, error);
  } else if (content.bytes) {
    written = WriteExclusiveDestination(temp, *content.bytes, error);
  } else {
    TemporaryStream stream(temp, content.cancelled);
    std::string writer_text;
    const bool filled = (*content.writer)(stream, &writer_text);
    if (!filled && !stream.failed()) {
      return Fail(error, writer_text.empty() ? "atomic replacement writer failed" : writer_text);
    }
    written = stream.Finish(&digest, error);
    content.was_cancelled = stream.cancelled();
    if (content.was_cancelled) return kReplaceCancelled;
    bound = stream.size();
  }
  if (!written || !RefreshOriginalCreationIdentity(*p.temporary, error)) return kReplaceFailed;
  p.new_identity = p.temporary->identity;
  {
    AnchoredFile readback;
    if (!CaptureAnchoredFileReceipt(p.directory, p.temporary->name, p.temporary->path, digest, bound, &readback,
                                    nullptr) ||
        readback.identity != p.new_identity) {
      return Fail(error, "authority temporary readback changed");
    }
  }
  platform::FaultAt("replace.temporary_written");

  // The destination's previous state.
  bool exists = false;
  p.previous = OpenAnchoredChild(p.directory, p.name, false, false, false, &exists);
  const bool admitted_file = admission && admission->has_value();
  const bool admitted_none = admission && !admission->has_value();
  if (!p.previous && exists) {
    if (admitted_none && OpenAnchoredChild(p.directory, p.name, false, false, false)) {
      return Fail(error, "atomic authority final name occupied", kReplaceNameOccupied);
    }
    return Fail(error, "unsafe preexisting authority");
  }
  if (admission) {
    bool changed = false;
    if (admitted_file && !p.previous) changed = true;
    if (admitted_none && p.previous) {
      return Fail(error, "export destination changed since admission", kReplaceNameOccupied);
    }
    if (admitted_file && p.previous &&
        (p.previous->identity != (*admission)->identity || !ValidateFileBinding(**admission))) {
      changed = true;
    }
    if (changed) return Fail(error, "export destination changed since admission");
  }
  if (p.previous) {
    auto links = LinkCountOf(p.previous);
    if (!links || *links != 1) return Fail(error, "authority has multiple names");
    if (!PreserveAuthorityMetadata(p.previous, temp, error)) return kReplaceFailed;
    platform::FaultAt("replace.metadata_applied");
  }
  if (!HoldsIdentity(p.directory, p.temporary->name, p.new_identity)) {
    return Fail(error, "authority temporary protection changed");
  }
  if (before_publish && !before_publish(error)) return kReplaceFailed;
  if (source && !ValidateAnchoredFile(*source, error)) return kReplaceFailed;

  bool unsupported = false;
  if (p.previous) {
    if (!HoldsIdentity(p.directory, p.name, p.previous->identity)) {
      return Fail(error, "authority final name substituted");
    }
    if (!SealAuthorityTemporary(p, &unsupported, error)) return unsupported ? kReplaceUnsupported : kReplaceFailed;
    platform::FaultAt("replace.sealed");
    if (!RequireSingleName(temp, error)) return kReplaceFailed;
    p.backup = CreatedEntryGuard(p.directory->path / p.temporary->name, p.previous->identity, p.directory,
                                 p.temporary->name, p.previous, nullptr);
    int swapped = ExchangeNames(p.directory, p.temporary->name, p.name);
    if (swapped != 0) {
      p.backup.Dismiss();
      return swapped == 1 ? Fail(error, "atomic authority exchange unsupported", kReplaceUnsupported)
                          : Fail(error, "atomic authority exchange failed");
    }
    p.exchanged = true;
    platform::FaultAt("replace.exchanged");
    if (!HoldsIdentity(p.directory, p.name, p.new_identity) ||
        !HoldsIdentity(p.directory, p.temporary->name, p.previous->identity)) {
      UndoAuthorityPublication(p);
      return Fail(error, "atomic authority exchange changed");
    }
  } else {
    bool occupied = false;
    auto now = OpenAnchoredChild(p.directory, p.name, false, false, true, &occupied);
    if (now || occupied) {
      const bool regular = now && !now->identity.is_directory;
      return Fail(error, "authority final name substituted", regular ? kReplaceNameOccupied : kReplaceFailed);
    }
    if (!SealAuthorityTemporary(p, &unsupported, error)) return unsupported ? kReplaceUnsupported : kReplaceFailed;
    platform::FaultAt("replace.sealed");
    if (!RequireSingleName(temp, error)) return kReplaceFailed;
    int renamed = RenameExclusive(p.directory, p.temporary->name, p.name);
    if (renamed != 0) {
      UndoAuthorityPublication(p);
      if (renamed == 1) return Fail(error, "atomic authority final name occupied", kReplaceNameOccupied);
      if (renamed == 2) return Fail(error, "atomic authority publication unsupported", kReplaceUnsupported);
      return Fail(error, "atomic authority publication failed");
    }
    p.placed = true;
    p.temporary->Dismiss();
    p.final_name = CreatedEntryGuard(p.destination, p.new_identity, p.directory, p.name, temp, nullptr);
    platform::FaultAt("replace.placed");
  }

  if (!FlushAnchoredDirectory(p.directory, error)) {
    UndoAuthorityPublication(p);
    return kReplaceFailed;
  }
  AnchoredFile final_receipt;
  std::string text;
  if (!CaptureAnchoredFileReceipt(p.directory, p.name, p.destination, digest, bound, &final_receipt, &text)) {
  } else if (final_receipt.identity != p.new_identity) {
    text = "atomic authority identity changed after publication";
  } else if (auto links = LinkCountOf(final_receipt.handle); !links || *links != 1) {
    text = "committed authority has multiple names";
  } else if (!VerifyDirectoryAnchor(p.directory, &text)) {
  } else {
    text.clear();
  }
  if (!text.empty()) {
    UndoAuthorityPublication(p);
    return Fail(error, text);
  }
  platform::FaultAt("replace.published");

  int code = kReplaced;
  if (p.exchanged && !p.backup.Rollback()) {
    SetErrorText(error, "authority backup cleanup warning");
    code = kReplacedBackupLeft;
  }
  if (receipt_out) *receipt_out = std::move(final_receipt);
  p.final_name.Dismiss();
  p.temporary->Dismiss();
  p.backup.Dismiss();
  directories.DismissAll();
  return code;
}

}  // namespace

int ExchangeNames(const AnchoredDirectoryPtr& directory, const std::filesystem::path& a,
                  const std::filesystem::path& b) {
  if (!directory || !IsPlainChildName(a) || !IsPlainChildName(b)) return 2;
  switch (platform::ExchangeAt(directory->fd, a.c_str(), b.c_str(), nullptr)) {
    case platform::RenameOutcome::kDone:
      return 0;
    case platform::RenameOutcome::kUnsupported:
      return 1;
    default:
      return 2;
  }
}

bool RequireSingleName(const AnchoredHandlePtr& handle, std::string* error) {
  auto links = LinkCountOf(handle);
  if (links && *links == 1) return true;
  SetErrorText(error, "replacement authority has multiple names");
  return false;
}

int ReplaceFileAtomically(const std::filesystem::path& destination, const std::vector<std::uint8_t>& bytes,
                          AnchoredFile* receipt_out, std::string* error, const AnchoredFile* source,
                          const std::optional<FileBinding>* admission,
                          const std::function<bool(std::string*)>& before_publish,
                          CreatedEntryGuard* temporary_guard_out, std::optional<FileBinding>* backup_binding_out) {
  if (temporary_guard_out && temporary_guard_out->armed() && IsPlainChildName(temporary_guard_out->name)) {
    return Fail(error, "atomic replacement temporary output is occupied");
  }
  if (backup_binding_out && backup_binding_out->has_value()) {
    return Fail(error, "atomic replacement original backup output is occupied");
  }
  try {
    // Declared outside Replace so that the new file (inside) is rolled back
    // before the directories made to hold it.
    DirectoryGuards directories;
    CreatedEntryGuard local_temporary;
    ReplacementContent content;
    content.bytes = source ? nullptr : &bytes;
    content.source = source;
    int code = Replace(destination, content, receipt_out, error, admission, before_publish,
                       temporary_guard_out, directories, local_temporary);
    local_temporary = CreatedEntryGuard();
    if (temporary_guard_out && code != kReplaced && code != kReplacedBackupLeft) {
      // The caller keeps the temporary's guard and decides; the directories
      // that hold it stay with it.
      if (temporary_guard_out->armed()) directories.DismissAll();
    }
    return code;
  } catch (...) {
    return Fail(error, "atomic replacement failed");
  }
}

int ReplaceFileAtomicallyStreaming(const std::filesystem::path& destination, const ReplacementWriter& writer,
                                   const std::function<bool()>& cancelled, AnchoredFile* receipt_out,
                                   std::string* error) {
  if (!writer) return Fail(error, "atomic replacement writer failed");
  try {
    DirectoryGuards directories;
    CreatedEntryGuard local_temporary;
    ReplacementContent content;
    content.writer = &writer;
    content.cancelled = &cancelled;
    return Replace(destination, content, receipt_out, error, nullptr, {}, nullptr, directories, local_temporary);
  } catch (...) {
    return Fail(error, "atomic replacement failed");
  }
}

}  // namespace vell
