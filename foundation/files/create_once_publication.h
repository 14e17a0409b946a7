// Create-once publication: a destination is created exclusively, never
// overwritten, and proven to hold exactly the intended bytes. Publishing the
// same content again succeeds without touching the existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/anchored_file.h"
#include "foundation/files/created_entry_guard.h"

namespace vell {

// Writes `bytes` to a new file at `destination`: written and flushed under a
// working name first, then published by an exclusive rename, so that the
// destination is absent or complete whenever the process ends. With
// `guard_out` (which must be empty) the guard of the created file is handed
// to the caller, on success and after a failure that left the file under its
// name; otherwise a file made by a failed call is removed again.
bool PublishCreateOnce(const std::filesystem::path& destination, const std::vector<std::uint8_t>& bytes,
                       AnchoredFile* receipt_out, std::optional<CreatedEntryGuard>* guard_out,
                       std::string* error = nullptr);

// Copies a captured file through its retained handle to a new file at
// `destination`. `before_create` runs right before the exclusive create and
// may refuse; `after_create` runs exactly once after the attempt.
bool CopyCreateOnce(const AnchoredFile& source, const std::filesystem::path& destination,
                    AnchoredFile* receipt_out, std::optional<CreatedEntryGuard>* guard_out,
                    std::string* error = nullptr,
                    const std::function<bool(std::string*)>& before_create = {},
                    const std::function<void()>& after_create = {});

// Whether the entry already under `name` is a single-linked regular file with
// `expected_digest` within `size_bound` (and not the copy's own source).
bool MatchExistingCreateOnceDestination(const AnchoredDirectoryPtr& parent, const std::filesystem::path& name,
                                        const std::filesystem::path& path, const std::string& expected_digest,
                                        std::uint64_t size_bound,
                                        const std::optional<FileIdentity>& source_identity,
                                        AnchoredFile* receipt_out, std::string* error = nullptr);

// Proof after writing: the name reads back with the digest, is the created
// object with one link, and still is after the directory flush. The guard is
// then handed to `guard_out` or dismissed.
bool FinalizeExclusiveDestination(const AnchoredDirectoryPtr& parent, const std::filesystem::path& name,
                                  CreatedEntryGuard& pending, const std::string& expected_digest,
                                  std::uint64_t size_bound, AnchoredFile* receipt_out,
                                  std::optional<CreatedEntryGuard>* guard_out, std::string* error = nullptr);

// Streams the source into the destination through one 1 MiB buffer, holding
// both handles' I/O locks, refusing a source larger than (or growing past)
// `size_bound`; flushes the destination at the end.
bool CopyAnchoredBytes(const AnchoredHandlePtr& source, const AnchoredHandlePtr& destination,
                       std::uint64_t size_bound, std::string* error = nullptr);

}  // namespace vell
