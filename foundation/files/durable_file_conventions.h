// Shared conventions of the durable file layer: the error-text outputs, the
// identity of a file or directory, the canonical form of paths and the test
// for a single safe entry name.
//
// Every operation of the layer returns bool (or a small outcome code) and
// writes one fixed lower-case English text, without a trailing period, into
// an optional std::string* given as its last argument. Nothing throws out of
// the layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace vell {

struct FileIdentity {
  std::int64_t device = 0;   // st_dev, widened with its sign
  std::uint64_t inode = 0;   // st_ino
  std::uint64_t reserved = 0;
  bool is_directory = false;

  bool operator==(const FileIdentity&) const = default;
};

// Assigns `text` to `*out` when `out` is not null; never throws.
void SetErrorText(std::string* out, std::string_view text) noexcept;
// Program-wide counterpart: assigns a C string; a null output is ignored.
void SetErrorOut(std::string* out, const char* text);

// The identity of a regular file or directory with non-zero device and
// inode; empty for anything else.
std::optional<FileIdentity> IdentityFromStat(const struct stat& st);
// fstat on the descriptor, then IdentityFromStat.
std::optional<FileIdentity> IdentityFromDescriptor(int fd);

// "<device hex>:<inode hex>", lower case, no prefix or leading zeros.
std::string FormatFileIdentity(const FileIdentity& identity);

// Absolute, lexically normalised form of `path`; empty for an empty path, a
// path std::filesystem::absolute cannot handle, or one that still holds "..".
// Only the current directory is consulted; no link is resolved.
std::optional<std::filesystem::path> CanonicalizePrivatePath(const std::filesystem::path& path);

// True for exactly one non-empty name other than "." and "..", without any
// separator: the only names the layer passes to the *at calls.
bool IsPlainChildName(const std::filesystem::path& name);

}  // namespace vell
