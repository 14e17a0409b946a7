// Exclusive and exchanging renames inside one directory (renameat2 with
// RENAME_NOREPLACE and RENAME_EXCHANGE), and a per-volume probe of whether the
// file system supports them.
#pragma once

namespace vell::platform {

enum class RenameOutcome {
  kDone,
  kTargetExists,  // exclusive rename only: the target name is taken
  kUnsupported,   // the file system or kernel lacks the flag
  kFailed,        // any other error; the errno is reported
};

// Renames `from` to `to` inside the directory `dir_fd` unless `to` exists.
// Seam point: "rename_noreplace".
RenameOutcome RenameNoReplaceAt(int dir_fd, const char* from, const char* to, int* error_number);

// Swaps the entries `a` and `b` inside the directory `dir_fd` atomically.
// Seam point: "rename_exchange".
RenameOutcome ExchangeAt(int dir_fd, const char* a, const char* b, int* error_number);

// What a volume answered when asked for the two rename flags. "valid" means
// the answer is known; "supported" is only meaningful when valid.
struct RenameCapabilities {
  bool exclusive_valid = false;
  bool exclusive_supported = false;
  bool swap_valid = false;
  bool swap_supported = false;
};

// Tries both renames on two scratch files created under the given names in
// `dir_fd` and removes them again. Answers of a volume are cached by st_dev
// once both are known (never while a fault hook is installed). False when the
// directory cannot be examined or no scratch file could be created.
bool QueryRenameCapabilities(int dir_fd, const char* scratch_a, const char* scratch_b,
                             RenameCapabilities* out);

// Forgets cached answers (tests, or after a volume was remounted).
void ClearRenameCapabilityCache();

}  // namespace vell::platform
