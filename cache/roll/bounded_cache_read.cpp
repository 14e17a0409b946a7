#include "cache/roll/bounded_cache_read.h"

#include <sys/stat.h>

#include <cerrno>

#include <vector>

#include "foundation/files/anchored_file.h"

namespace vell {

BoundedCacheRead ReadBoundedCacheFile(const std::filesystem::path& path, std::uint64_t limit, std::string* out,
                                      std::string* detail) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? BoundedCacheRead::kMissing : BoundedCacheRead::kFailed;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return BoundedCacheRead::kTooLarge;
  AnchoredFile file;
  std::string text;
  if (!CaptureAnchoredFile(path, std::nullopt, limit, &file, &text)) {
    if (text == "anchored file exceeds size limit") return BoundedCacheRead::kTooLarge;
    if (detail != nullptr) *detail = text;
    return BoundedCacheRead::kFailed;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadVerifiedFile(file, &bytes, limit, &text)) {
    if (text == "verified file exceeds size limit") return BoundedCacheRead::kTooLarge;
    if (detail != nullptr) *detail = text;
    return BoundedCacheRead::kFailed;
  }
  if (out != nullptr) out->assign(bytes.begin(), bytes.end());
  return BoundedCacheRead::kRead;
}

}  // namespace vell
