// The control folder ".kestrine-cache-control" of a cache root and the
// folders below it (write journal, migration journal, leases): created on
// demand, one component at a time, never through a link and never outside
// the root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vell {

inline constexpr std::string_view kCacheReasonInvalidControlPath = "invalid_control_path";
inline constexpr std::string_view kCacheReasonLinkedControlPath = "linked_control_path";
inline constexpr std::string_view kCacheReasonEscapedControlPath = "escaped_control_path";

enum EnsureCacheControlStatus : int {
  kCacheControlReady = 0,
  kCacheControlRefused = 2,
  kCacheControlCreateFailed = 5,
};

// Makes every missing directory of `relative_path` (whose first component
// must be ".kestrine-cache-control") inside the owned root `root`. A
// component that exists as anything but a directory gives
// "linked_control_path", one that resolves outside the root
// "escaped_control_path"; an unsafe or foreign path "invalid_control_path".
int EnsureCacheControlDirectory(const std::filesystem::path& root, const std::filesystem::path& relative_path,
                                std::string* error = nullptr);

}  // namespace vell
