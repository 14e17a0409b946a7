#include "cache/cache_volume_probe.h"

#include <QStorageInfo>

#include "foundation/files/path_utilities.h"
#include "platform/volume_statistics.h"

namespace vell {
namespace {

class SystemCacheVolumeProbe final : public CacheVolumeProbe {
 public:
  CacheVolumeInfo Probe(const std::filesystem::path& path) const override {
    CacheVolumeInfo info;
    try {
      platform::VolumeStatistics stats;
      if (platform::QueryVolumeStatistics(path, &stats)) {
        info.ready = true;
        info.readOnly = stats.readOnly;
        info.totalBytes = stats.capacityBytes;
        info.availableBytes = stats.availableBytes;
        info.volumeId = stats.volumeId;
        if (info.volumeId.empty()) info.volumeId = QStorageInfo(PathToQString(path)).device().toStdString();
        return info;
      }
      const QStorageInfo storage(PathToQString(path));
      info.ready = storage.isReady();
      info.readOnly = storage.isReadOnly();
      info.totalBytes = storage.bytesTotal() > 0 ? static_cast<std::uint64_t>(storage.bytesTotal()) : 0;
      info.availableBytes = storage.bytesAvailable() > 0 ? static_cast<std::uint64_t>(storage.bytesAvailable()) : 0;
      info.volumeId = storage.device().toStdString();
    } catch (...) {
      info = CacheVolumeInfo();
    }
    return info;
  }
};

}  // namespace

bool CacheVolumeProbe::SameVolume(const std::filesystem::path& a, const std::filesystem::path& b) const {
  const CacheVolumeInfo first = Probe(a);
  const CacheVolumeInfo second = Probe(b);
  return first.ready && second.ready && !first.readOnly && !second.readOnly && !first.volumeId.empty() &&
         first.volumeId == second.volumeId;
}

std::unique_ptr<CacheVolumeProbe> MakeSystemCacheVolumeProbe() { return std::make_unique<SystemCacheVolumeProbe>(); }

}  // namespace vell
