#include "cache/cache_path_rules.h"

namespace vell {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsSafeRelativeCachePath(const std::filesystem::path& path) {
  if (path.empty() || path.has_root_name() || path.has_root_directory()) return false;
  // The text as given: the generic form would fold doubled separators.
  const std::string& text = path.native();
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  if (text.find('\0') != std::string::npos || text.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("/\\", start);
    const std::string_view component(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool IsRollCacheFolderName(const std::filesystem::path& path) {
  if (!IsSafeRelativeCachePath(path)) return false;
  const std::string text = path.generic_string();
  if (text.find_first_of("/\\") != std::string::npos) return false;
  return path.extension() == kRollCacheFolderExtension;
}

bool IsReservedRootPath(const std::filesystem::path& relative_path) {
  if (!IsSafeRelativeCachePath(relative_path)) return true;
  const std::string text = relative_path.generic_string();
  const std::string first = text.substr(0, text.find_first_of("/\\"));
  return first == kCacheRootMarkerName || first == kCacheRootLockName || first == kCacheControlDirectoryName ||
         first == kCacheCatalogFileName;
}

bool IsAppleDoubleFile(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.size() > 2 && name[0] == '.' && name[1] == '_';
}

bool IsStrictlyInside(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  try {
    if (outer.empty() || inner.empty() || !outer.is_absolute() || !inner.is_absolute()) return false;
    const std::filesystem::path a = outer.lexically_normal();
    const std::filesystem::path b = inner.lexically_normal();
    auto ai = a.begin();
    auto bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi) {
      if (ai->empty() && std::next(ai) == a.end()) break;  // trailing separator of the outer path
      if (bi == b.end() || ai->native() != bi->native()) return false;
    }
    for (; bi != b.end(); ++bi) {
      if (!bi->empty()) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
  return AsciiLower(a.generic_string()) == AsciiLower(b.generic_string());
}

std::filesystem::path CacheLeasesDirectory(const std::filesystem::path& root) {
  return root / kCacheControlDirectoryName / kCacheLeasesDirectoryName;
}

}  // namespace vell
