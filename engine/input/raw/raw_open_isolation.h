// Camera RAW files are opened in a short-lived child process before this
// process opens them: LibRaw's parsers can crash on a hostile file, and one
// such file in a roll must cost that file, not the program. The child is
// the small probe executable kestrine-raw-probe, started with posix_spawn
// (never a fork of this threaded process); its verdict is remembered per
// file identity (device, inode, size, modification time), so each file is
// probed once while it stays the same.
#pragma once

#include <cstdint>
#include <string>

namespace vell {

struct RawOpenIsolation {
  // True when this process may open the file: the probe opened it, or
  // LibRaw refused it cleanly (the in-process open then fails the same
  // way), or no probe could be started at all.
  bool safe = false;
  // "raw_open_failed" when the probe died on the file or ran out of time.
  std::string reason;
  std::string detail;  // how the probe ended, for the log
  bool probed = false;  // false when the verdict came from memory
};

// Asks the probe about `path` unless its verdict is remembered. The caller
// has checked that `path` is a non-empty regular file.
RawOpenIsolation IsolateRawOpen(const std::string& path);

// Forgets every remembered verdict (benchmarks time the probe itself).
void ForgetRawOpenVerdicts();

// How many probe children were started since the process began.
std::uint64_t RawOpenProbeRuns();

}  // namespace vell
