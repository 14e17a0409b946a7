// The path rules every cache path relies on: which relative paths may name
// something below a cache root, which names are the root's own files, roll
// cache folder names, and the comparisons of whole paths. Paths below a root
// are keyed by their generic text with ASCII letters lower-cased; the locale
// never takes part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vell {

// The root's own entries: the marker, its lock file, the control folder and
// the catalog.
inline constexpr std::string_view kCacheRootMarkerName = ".kestrine-cache-root";
inline constexpr std::string_view kCacheRootLockName = ".kestrine-cache-root.lock";
inline constexpr std::string_view kCacheControlDirectoryName = ".kestrine-cache-control";
inline constexpr std::string_view kCacheCatalogFileName = ".kestrine-cache-catalog-v1.json";
inline constexpr std::string_view kCacheLeasesDirectoryName = "leases";
inline constexpr std::string_view kRollCacheFolderExtension = ".kestrine-cache";

// `text` with the ASCII letters A to Z lower-cased; every other byte kept.
std::string AsciiLower(std::string_view text);

// A relative path that may name an entry below a cache root: not empty, no
// root name or root directory, no leading or trailing "/", no NUL and no
// ":", and, split at every "/" and "\", no empty, "." or ".." component.
bool IsSafeRelativeCachePath(const std::filesystem::path& path);

// A safe relative path of exactly one component whose extension is
// ".kestrine-cache" (a bare ".kestrine-cache" has none).
bool IsRollCacheFolderName(const std::filesystem::path& path);

// An unsafe path, or one whose first component is one of the root's own
// entries (compared exactly).
bool IsReservedRootPath(const std::filesystem::path& relative_path);

// The file name is longer than two characters and begins with "._".
bool IsAppleDoubleFile(const std::filesystem::path& path);

// Both paths are absolute and, lexically normalised, `inner` has every
// component of `outer` and at least one more.
bool IsStrictlyInside(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The generic texts are equal byte for byte once ASCII letters are
// lower-cased; no normalisation.
bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b);

// root / ".kestrine-cache-control" / "leases" (no file-system access).
std::filesystem::path CacheLeasesDirectory(const std::filesystem::path& root);

}  // namespace vell
