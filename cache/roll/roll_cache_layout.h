// Where a project's derived data lives: one roll cache folder directly inside
// the cache root, "<name>-<16 hex>.kestrine-cache", and the fixed folders and
// files inside it. Nothing here touches the disk; folders come into being
// with the first file written below them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vell {

inline constexpr std::string_view kRollCacheFolderSuffix = ".kestrine-cache";
inline constexpr std::size_t kRollCacheNameMaxBytes = 48;

// The project name as it appears in folder names: every byte that is not an
// ASCII letter or digit, '-' or '_' becomes '_' (bytes from 0x80 up
// included, whatever the process locale), cut to 48 bytes; "project" when
// the name is empty.
std::string SanitizeRollCacheName(std::string_view project_name);

// root / "<sanitised name>-<key digest of identity>.kestrine-cache"; empty
// when the root is empty.
std::filesystem::path BuildRollCacheFolderName(const std::filesystem::path& cache_root, std::string_view project_name,
                                               std::string_view identity);

// The identity of a saved project: "saved|" + the canonical bundle path.
std::string SavedProjectRollCacheIdentity(const std::filesystem::path& bundle);

// The saved project's roll cache folder: named after the bundle's stem, keyed
// by its saved identity. Empty when either path is empty.
std::filesystem::path BuildRollCacheIdentity(const std::filesystem::path& cache_root,
                                             const std::filesystem::path& bundle);

std::filesystem::path RollCacheDir(const std::filesystem::path& roll_cache);
std::filesystem::path RollCacheThumbsDir(const std::filesystem::path& roll_cache);
std::filesystem::path RollCacheOriginalThumbsDir(const std::filesystem::path& roll_cache);
std::filesystem::path RollCacheAnalysisDir(const std::filesystem::path& roll_cache);
std::filesystem::path RollCachePreviewDir(const std::filesystem::path& roll_cache);
std::filesystem::path RollCacheManifestPath(const std::filesystem::path& roll_cache);
std::filesystem::path RollCacheCalibrationPath(const std::filesystem::path& roll_cache);
std::filesystem::path RollCacheBwCalibrationPath(const std::filesystem::path& roll_cache);
std::filesystem::path RollCacheRollStatsPath(const std::filesystem::path& roll_cache);

}  // namespace vell
