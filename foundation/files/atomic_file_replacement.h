// Atomic replacement of a file that may already exist: every reader finds
// either the complete previous content or the complete new content under the
// destination name. The new content is written and proven under a temporary
// name, given the previous file's authority metadata, and swapped in with
// one name exchange (or an exclusive rename when no file exists yet); the
// previous content is removed only after the new one verified in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/anchored_file.h"
#include "foundation/files/created_entry_guard.h"
#include "foundation/files/file_binding.h"

namespace vell {

enum AtomicReplaceResult : int {
  kReplaceFailed = 0,
  kReplaceUnsupported = 1,      // the volume lacks the exclusive rename or the exchange
  kReplaced = 2,
  kReplacedBackupLeft = 3,      // new content in place; the previous could not be removed
  kReplaceNameOccupied = 4,     // the name holds an entry this call must not replace
  kReplaceCancelled = 5,        // the streaming form's cancellation check answered true
};

// Byte form: `bytes` become the new content. Copy form (`source` given): the
// captured file is copied through its retained handle; with a destination
// name not starting with "." the working names are visible
// ("kestrine-export-write-", "kestrine-export-publish-").
//
// `admission`: the binding taken when the destination was admitted (engaged
// when a file existed then). `before_publish` may refuse right before the
// publication. `temporary_guard_out` (empty on entry) keeps the new file's
// guard after a failure. `backup_binding_out` must be empty and stays so.
int ReplaceFileAtomically(const std::filesystem::path& destination, const std::vector<std::uint8_t>& bytes,
                          AnchoredFile* receipt_out, std::string* error, const AnchoredFile* source = nullptr,
                          const std::optional<FileBinding>* admission = nullptr,
                          const std::function<bool(std::string*)>& before_publish = {},
                          CreatedEntryGuard* temporary_guard_out = nullptr,
                          std::optional<FileBinding>* backup_binding_out = nullptr);

// Receives the content of a streaming replacement in order. Every piece goes
// to the temporary and to its digest; with a cancellation check, the check
// runs before every 256 KiB chunk.
class ReplacementStream {
 public:
  virtual ~ReplacementStream() = default;
  // False when a write failed or the check cancelled; the writer then stops.
  virtual bool Write(const void* data, std::size_t length) = 0;
};

// Fills the temporary; false aborts the replacement (an error text it sets
// is kept).
using ReplacementWriter = std::function<bool(ReplacementStream& out, std::string* error)>;

// Streaming form: the temporary is filled by `writer` in chunks instead of
// from one buffer, then sealed, proven and published exactly as in the byte
// form, and removed again on any failure. `cancelled` (optional) is asked
// before every 256 KiB chunk and once after the writer returned; a true
// answer gives kReplaceCancelled with "atomic replacement cancelled".
int ReplaceFileAtomicallyStreaming(const std::filesystem::path& destination, const ReplacementWriter& writer,
                                   const std::function<bool()>& cancelled, AnchoredFile* receipt_out,
                                   std::string* error);

// Swaps two names inside `directory`: 0 done, 1 unsupported by the volume,
// 2 failed or invalid input.
int ExchangeNames(const AnchoredDirectoryPtr& directory, const std::filesystem::path& a,
                  const std::filesystem::path& b);

// True when the handle's file has exactly one name.
// Text: "replacement authority has multiple names".
bool RequireSingleName(const AnchoredHandlePtr& handle, std::string* error = nullptr);

}  // namespace vell
