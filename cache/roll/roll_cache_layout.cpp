#include "cache/roll/roll_cache_layout.h"

#include <system_error>

#include "foundation/hashing/key_digest.h"

namespace vell {
namespace fs = std::filesystem;

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string SanitizeRollCacheName(std::string_view project_name) {
  std::string name(project_name.empty() ? std::string_view("project") : project_name);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!IsAsciiAlnum(byte) && c != '-' && c != '_') c = '_';
  }
  if (name.size() > kRollCacheNameMaxBytes) name.resize(kRollCacheNameMaxBytes);
  return name;
}

fs::path BuildRollCacheFolderName(const fs::path& cache_root, std::string_view project_name,
                                  std::string_view identity) {
  if (cache_root.empty()) return {};
  std::string folder = SanitizeRollCacheName(project_name);
  folder += '-';
  folder += KeyDigestHex(identity);
  folder += kRollCacheFolderSuffix;
  return cache_root / folder;
}

std::string SavedProjectRollCacheIdentity(const fs::path& bundle) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(bundle, ec);
  if (ec) {
    ec.clear();
    canonical = fs::absolute(bundle, ec);
    if (ec) canonical = bundle;
  }
  return "saved|" + canonical.native();
}

fs::path BuildRollCacheIdentity(const fs::path& cache_root, const fs::path& bundle) {
  if (cache_root.empty() || bundle.empty()) return {};
  return BuildRollCacheFolderName(cache_root, bundle.stem().native(), SavedProjectRollCacheIdentity(bundle));
}

fs::path RollCacheDir(const fs::path& roll_cache) { return roll_cache / "cache"; }
fs::path RollCacheThumbsDir(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "thumbs"; }
fs::path RollCacheOriginalThumbsDir(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "orig_thumbs"; }
fs::path RollCacheAnalysisDir(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "analysis"; }
fs::path RollCachePreviewDir(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "preview"; }
fs::path RollCacheManifestPath(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "manifest.json"; }
fs::path RollCacheCalibrationPath(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "calibration.json"; }
fs::path RollCacheBwCalibrationPath(const fs::path& roll_cache) {
  return RollCacheDir(roll_cache) / "bw_calibration.json";
}
fs::path RollCacheRollStatsPath(const fs::path& roll_cache) { return RollCacheDir(roll_cache) / "roll_stats.json"; }

}  // namespace vell
