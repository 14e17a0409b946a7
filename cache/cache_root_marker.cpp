#include "cache/cache_root_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "cache/cache_path_rules.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/create_once_publication.h"

namespace vell {
namespace {

constexpr std::string_view kMarkerPrefix = "kestrine-cache-root\nversion=1\nroot_id=";

bool IsIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string SystemMessage(int error_number) { return std::generic_category().message(error_number); }

bool MarkerPresent(const std::filesystem::path& marker) {
  struct stat st {};
  return ::lstat(marker.c_str(), &st) == 0;
}

}  // namespace

bool IsValidCacheRootId(std::string_view text) {
  if (text.size() < 16 || text.size() > 128) return false;
  for (char c : text) {
    if (!IsIdCharacter(c)) return false;
  }
  return true;
}

std::string FormatCacheRootMarker(const CacheRootMarker& marker) {
  if (marker.version != 1 || !IsValidCacheRootId(marker.rootId)) return {};
  std::string text(kMarkerPrefix);
  text += marker.rootId;
  text += '\n';
  return text;
}

std::optional<CacheRootMarker> ParseCacheRootMarker(std::string_view bytes) {
  if (bytes.size() <= kMarkerPrefix.size() || !bytes.starts_with(kMarkerPrefix) || bytes.back() != '\n') {
    return std::nullopt;
  }
  const std::string_view id = bytes.substr(kMarkerPrefix.size(), bytes.size() - kMarkerPrefix.size() - 1);
  if (id.find('\n') != std::string_view::npos || !IsValidCacheRootId(id)) return std::nullopt;
  return CacheRootMarker{1, std::string(id)};
}

bool IsOwnedCacheDirectory(const std::filesystem::path& root, std::string* error) {
  auto refuse = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (root.empty() || !root.has_root_directory()) return refuse(std::string(kCacheReasonRootNotOwned));
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return refuse(SystemMessage(errno));
  if (!S_ISDIR(st.st_mode)) return refuse(std::string(kCacheReasonRootNotOwned));
  return true;
}

bool CacheRootMarkerMatches(const std::filesystem::path& root, std::string_view root_id) {
  if (root.empty()) return false;
  const std::filesystem::path marker = root / kCacheRootMarkerName;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<std::uint64_t>(st.st_size) <= kCacheRootMarkerMaxBytes;
  if (ok) {
    // One byte more than the bound shows a file that grew meanwhile.
    text.resize(kCacheRootMarkerMaxBytes + 1);
    std::size_t have = 0;
    while (have < text.size()) {
      const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    ok = ok && have <= kCacheRootMarkerMaxBytes;
  }
  ::close(fd);
  if (!ok) return false;
  auto parsed = ParseCacheRootMarker(text);
  return parsed && parsed->rootId == root_id;
}

bool IsOwnedCacheRootWithMarker(const std::filesystem::path& root, std::string_view root_id) {
  return IsOwnedCacheDirectory(root) && CacheRootMarkerMatches(root, root_id);
}

int EnsureCacheRoot(const std::filesystem::path& root, std::string_view root_id, std::string* error) {
  if (!IsValidCacheRootId(root_id)) {
    SetErrorText(error, kCacheReasonInvalidRootId);
    return kCacheRootRefused;
  }
  std::string walk_text;
  const bool made = root.has_root_directory() &&
                    EnsureAnchoredDirectory(root, nullptr, &walk_text, kCreateDirect) != nullptr;
  if (!IsOwnedCacheDirectory(root, error)) return kCacheRootRefused;
  if (!made) {
    SetErrorText(error, walk_text.empty() ? std::string(kCacheReasonRootNotOwned) : walk_text);
    return kCacheRootRefused;
  }
  const std::filesystem::path marker = root / kCacheRootMarkerName;
  auto existing = [&]() {
    if (CacheRootMarkerMatches(root, root_id)) return static_cast<int>(kCacheRootReady);
    SetErrorText(error, kCacheReasonMarkerIdentity);
    return static_cast<int>(kCacheRootForeignMarker);
  };
  if (MarkerPresent(marker)) return existing();
  const std::string text = FormatCacheRootMarker({1, std::string(root_id)});
  std::string write_text;
  if (PublishCreateOnce(marker, std::vector<std::uint8_t>(text.begin(), text.end()), nullptr, nullptr,
                        &write_text)) {
    return kCacheRootReady;
  }
  // Another writer may have published a marker meanwhile.
  if (MarkerPresent(marker)) return existing();
  SetErrorText(error, write_text);
  return kCacheRootMarkerWriteFailed;
}

}  // namespace vell
