// Anchored files: a file captured through its anchored parent together with
// a receipt, the SHA-256 of its whole content read under a size limit. Later
// reads hand out exactly the bytes whose digest is the receipt, or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/anchored_directory.h"

namespace vell {

// Move-only record; an empty one has no parent and no handle.
struct AnchoredFile {
  AnchoredFile() = default;
  AnchoredFile(AnchoredFile&&) noexcept = default;
  AnchoredFile& operator=(AnchoredFile&&) noexcept = default;
  AnchoredFile(const AnchoredFile&) = delete;
  AnchoredFile& operator=(const AnchoredFile&) = delete;

  std::filesystem::path path;
  FileIdentity identity;
  std::string sha256;  // 64 lower-case hex digits of the whole content
  std::uint64_t size_limit = 0;
  AnchoredDirectoryPtr parent;
  std::filesystem::path name;
  AnchoredHandlePtr handle;  // open read-only
};

// A second record of the same binding; both share the open handle.
AnchoredFile CopyAnchoredFile(const AnchoredFile& file);

// SHA-256 of the whole content through the handle, refused when the file is
// or grows larger than `size_limit`. Texts: "invalid anchored hash input",
// "anchored file exceeds size limit", "read anchored file failed",
// "hash anchored file failed", "finalize anchored hash failed".
bool HashAnchoredFile(const AnchoredHandlePtr& handle, std::uint64_t size_limit,
                      std::string* out_hex, std::string* error = nullptr);

// Opens `name` in `parent` (regular file, no link) and takes its receipt;
// with `expected_digest`, the content must have that digest.
// Texts: "open anchored file failed", "anchored file digest mismatch",
// "capture anchored file receipt failed", plus the hash texts.
bool CaptureAnchoredFileReceipt(const AnchoredDirectoryPtr& parent, const std::filesystem::path& name,
                                const std::filesystem::path& full_path,
                                const std::optional<std::string>& expected_digest,
                                std::uint64_t size_limit, AnchoredFile* out,
                                std::string* error = nullptr);

// Canonicalises `path`, opens its parent and takes the receipt.
// Texts: "invalid anchored file path", "capture anchored file failed".
bool CaptureAnchoredFile(const std::filesystem::path& path,
                         const std::optional<std::string>& expected_digest,
                         std::uint64_t size_limit, AnchoredFile* out, std::string* error = nullptr);
// Same; the caller's error output is written only on failure.
bool CaptureAnchoredFileWithError(const std::filesystem::path& path,
                                  const std::optional<std::string>& expected_digest,
                                  std::uint64_t size_limit, AnchoredFile* out, std::string* error);

// Whether the name still holds the same file with the recorded digest.
// Texts: "verified file lacks anchor", "verified file identity changed",
// "validate anchored file failed".
bool ValidateAnchoredFile(const AnchoredFile& file, std::string* error = nullptr);

// Reads the whole file through its retained handle and proves the digest.
// Texts: "invalid verified file read output", "verified file exceeds size
// limit", "read verified file failed", "verified file changed during read".
bool ReadVerifiedFile(const AnchoredFile& file, std::vector<std::uint8_t>* out,
                      std::uint64_t max_bytes, std::string* error = nullptr);

// Result of ReadRetainedChildFile.
inline constexpr int kRetainedChildMissing = 0;
inline constexpr int kRetainedChildCaptured = 1;
inline constexpr int kRetainedChildFailed = 2;

// Captures the single-linked file `name` of a retained directory: 0 it does
// not exist (and the directory still verifies), 1 captured, 2 failed.
// Texts: "invalid retained child read", "child exists but cannot be safely
// read", "child binding changed during read", "retained child read failed".
int ReadRetainedChildFile(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                          std::uint64_t size_limit, AnchoredFile* out, std::string* error = nullptr);

// Reads at most the first `max_bytes` of the single-linked regular file
// `name` of a retained directory, whatever the file's size, without
// following a link or waiting on a special file. Outcomes as above.
// Texts: those of ReadRetainedChildFile and "read anchored file failed".
int ReadRetainedChildPrefix(const AnchoredDirectoryPtr& directory, const std::filesystem::path& name,
                            std::size_t max_bytes, std::vector<std::uint8_t>* out,
                            std::string* error = nullptr);

}  // namespace vell
