// Where the lease lock files of roll cache folders live:
// <root>/.kestrine-cache-control/leases/<roll cache folder>/<uuid>.lock, one
// file per holder, named by a fresh lower-case UUID without braces.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vell {

inline constexpr std::string_view kCacheLeaseFileSuffix = ".lock";

// A fresh lease file name: 36 lower-case UUID characters in 8-4-4-4-12
// groups, then ".lock".
std::string MakeCacheLeaseFileName();

// Whether `name` has exactly that form.
bool IsCacheLeaseFileName(std::string_view name);

// The folder holding the lease files of one roll cache folder; nothing when
// `folder` is not a roll cache folder name.
std::optional<std::filesystem::path> CacheLeaseFolder(const std::filesystem::path& root,
                                                      const std::filesystem::path& folder);

}  // namespace vell
