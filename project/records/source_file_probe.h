// The cheap stamp of a source file: whether it was found as a regular file,
// its size, its modification time and a partial content hash. Kept with
// every trichrome capture and used wherever a source file's change must be
// noticed without reading it whole.
#pragma once

#include <cstdint>

namespace vell {

struct SourceFileProbe {
  bool ok = false;                // the path named an existing regular file
  std::uint64_t size = 0;         // bytes
  std::int64_t mtime = 0;         // modification time, whole seconds since the epoch
  std::uint64_t partialHash = 0;  // 0 until a partial content hash was taken
  // When ok is false the other three are 0.

  bool operator==(const SourceFileProbe&) const = default;
};

// The same stamp under the name the source statistics use.
using FileStatSignature = SourceFileProbe;

}  // namespace vell
