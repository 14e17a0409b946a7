// Proof that a folder is one of our cache roots: the root identifier rule,
// the marker file ".kestrine-cache-root" (its exact text, writer and
// parser), the ownership check of the root folder and the creation of a new
// root with its marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vell {

inline constexpr std::string_view kCacheReasonInvalidRootId = "invalid_root_id";
inline constexpr std::string_view kCacheReasonMarkerIdentity = "marker_identity";
inline constexpr std::string_view kCacheReasonRootNotOwned = "root_not_owned_directory";

// Readers refuse marker files larger than this.
inline constexpr std::uint64_t kCacheRootMarkerMaxBytes = 4096;

struct CacheRootMarker {
  std::uint32_t version = 1;
  std::string rootId;
};

// 16 to 128 characters, each an ASCII letter, an ASCII digit, "_" or "-".
bool IsValidCacheRootId(std::string_view text);

// "kestrine-cache-root\nversion=1\nroot_id=<id>\n" for version 1 and a valid
// identifier; empty otherwise.
std::string FormatCacheRootMarker(const CacheRootMarker& marker);

// The marker a text holds, only for text in exactly the format above.
std::optional<CacheRootMarker> ParseCacheRootMarker(std::string_view bytes);

// `root` is non-empty, absolute and, by its own status (a link is not
// followed), a directory. Otherwise false with the system message of the
// failed query, or "root_not_owned_directory".
bool IsOwnedCacheDirectory(const std::filesystem::path& root, std::string* error = nullptr);

// root/".kestrine-cache-root" is a regular file (not a link) of at most
// 4096 bytes whose parsed identifier equals `root_id` byte for byte.
bool CacheRootMarkerMatches(const std::filesystem::path& root, std::string_view root_id);

// Both of the above.
bool IsOwnedCacheRootWithMarker(const std::filesystem::path& root, std::string_view root_id);

enum EnsureCacheRootStatus : int {
  kCacheRootReady = 0,
  kCacheRootRefused = 2,         // invalid identifier, or the root cannot be an owned folder
  kCacheRootForeignMarker = 3,   // "marker_identity": the marker names another root or is no marker
  kCacheRootMarkerWriteFailed = 5,
};

// Creates the root with its missing parents and, when it has no marker yet,
// publishes the marker for `root_id` (absent or complete whenever the
// process ends). An existing marker is never rewritten.
int EnsureCacheRoot(const std::filesystem::path& root, std::string_view root_id, std::string* error = nullptr);

}  // namespace vell
