// Content identities of the roll cache store: the SHA-256 of a text or of a
// whole source file, and the cheap stamp of a source file (exists, size,
// modification time) with its partial content hash over at most three
// 64 KiB windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "project/records/source_file_probe.h"

namespace vell {

inline constexpr std::uint64_t kPartialHashWindow = 65536;

// 64 lower-case hex digits of the SHA-256 of exactly these bytes.
std::string Sha256HexOfString(std::string_view text);

// Streams the whole file through SHA-256 in 8 MiB reads. `out_hex` is
// written only on success. Texts: "null SHA-256 output", "cancelled", the
// file's own open error, "read source for SHA-256 failed", "SHA-256 provider
// failed".
bool HashSourceSha256(const std::filesystem::path& path, std::string* out_hex, std::string* error = nullptr,
                      const std::function<bool()>& cancel = {});

// exists, size and modification time of a regular file (links followed);
// all zero otherwise. partialHash stays 0.
FileStatSignature StatSourceFile(const std::filesystem::path& path);

// Key-digest FNV-1a over the 8 bytes of `size_bytes` (least significant
// first), then the whole content when it is at most 3 x 64 KiB, else three
// 64 KiB windows at 0, size / 2 - 32 KiB and size - 64 KiB. 0 when the file
// cannot be opened.
std::uint64_t ComputeSourcePartialHash(const std::filesystem::path& path, std::uint64_t size_bytes);

}  // namespace vell
