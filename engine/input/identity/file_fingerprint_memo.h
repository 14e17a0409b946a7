// A content fingerprint of a small configuration file, remembered per path
// together with the identity of the file it was computed from (device,
// inode, size, modification and status-change times). Checks that run on every tile read
// then cost one stat while the file stays the same; any change of identity
// computes the fingerprint again.
#pragma once

#include <cstdint>
#include <string>

namespace vell {

// 64-bit FNV-1a of the file's bytes; 0 when the file cannot be opened or
// read. Safe to call from several threads.
std::uint64_t MemoisedFileFingerprint(const std::string& path);

// How many times a fingerprint was computed from file content since the
// process started (the memo's misses).
std::uint64_t FileFingerprintComputations();

}  // namespace vell
