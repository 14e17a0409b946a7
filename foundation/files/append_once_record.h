// Records written exactly once under a fresh name, and the write primitive
// that fills a freshly created file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/anchored_directory.h"
#include "foundation/files/anchored_file.h"

namespace vell {

// Writes all bytes from offset 0 in pieces of at most 1 MiB, then flushes the
// file. Texts: "invalid exclusive destination handle", "exclusive destination
// exceeds offset limit", "write exclusive destination failed", plus the flush
// texts.
bool WriteExclusiveDestination(const AnchoredHandlePtr& handle, const std::uint8_t* bytes,
                               std::size_t length, std::string* error = nullptr);
bool WriteExclusiveDestination(const AnchoredHandlePtr& handle, const std::vector<std::uint8_t>& bytes,
                               std::string* error = nullptr);

// Outcomes of AppendOnceRecord.
enum AppendOnceOutcome : int {
  kAppendNotCreated = 0,     // refused, or the name already exists
  kAppendDurable = 1,        // written, read back, file and directory flushed
  kAppendNotDurable = 2,     // written and visible, but a flush failed
  kAppendUndetermined = 3,   // something may exist under the name; unconfirmed
};

// Publishes `payload` under the new name `name` in `directory`, reads it back
// and checks identity, link count and durability. The bytes are written to a
// ".kestrine-write-" working file first and renamed to `name` without
// replacing anything, so the name never shows a partial record; a volume
// that cannot rename that way gets the record created under its name and
// filled there. The error output is cleared on outcome 1. A published record
// is never removed.
int AppendOnceRecord(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                     const std::vector<std::uint8_t>& payload, AnchoredFile* out = nullptr,
                     std::string* error = nullptr);

}  // namespace vell
