#include "cache/cache_control_directory.h"

#include <system_error>

#include "cache/cache_path_rules.h"
#include "cache/cache_root_marker.h"

namespace vell {
namespace {

int Refuse(std::string* error, const std::string& text, int status = kCacheControlRefused) {
  if (error) *error = text;
  return status;
}

}  // namespace

int EnsureCacheControlDirectory(const std::filesystem::path& root, const std::filesystem::path& relative_path,
                                std::string* error) {
  namespace fs = std::filesystem;
  std::string owned_text;
  const bool owned = IsOwnedCacheDirectory(root, &owned_text);
  const std::string text = relative_path.generic_string();
  if (!owned || !IsSafeRelativeCachePath(relative_path) ||
      text.substr(0, text.find_first_of("/\\")) != kCacheControlDirectoryName) {
    return Refuse(error, owned_text.empty() ? std::string(kCacheReasonInvalidControlPath) : owned_text);
  }
  try {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return Refuse(error, ec.message());
    fs::path current = root;
    for (const fs::path& component : relative_path) {
      current /= component;
      fs::file_status status = fs::symlink_status(current, ec);
      if (ec && status.type() != fs::file_type::not_found) return Refuse(error, ec.message());
      if (status.type() == fs::file_type::not_found) {
        fs::create_directory(current, ec);
        if (ec) return Refuse(error, ec.message(), kCacheControlCreateFailed);
        status = fs::symlink_status(current, ec);
        if (ec) return Refuse(error, ec.message());
      }
      if (status.type() != fs::file_type::directory) {
        return Refuse(error, std::string(kCacheReasonLinkedControlPath));
      }
      const fs::path resolved = fs::canonical(current, ec);
      if (ec) return Refuse(error, ec.message());
      if (!IsStrictlyInside(canonical_root, resolved)) {
        return Refuse(error, std::string(kCacheReasonEscapedControlPath));
      }
    }
    return kCacheControlReady;
  } catch (...) {
    return Refuse(error, std::string(kCacheReasonInvalidControlPath));
  }
}

}  // namespace vell
