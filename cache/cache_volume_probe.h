// The probe of the volume that holds a cache path: readiness, read-only
// state, capacity, free space and a volume identifier that stays the same
// across remounts. The service owns one; tests give it a fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vell {

struct CacheVolumeInfo {
  bool ready = false;
  bool readOnly = false;
  std::uint64_t totalBytes = 0;
  std::uint64_t availableBytes = 0;
  std::string volumeId;  // empty when the volume gives none
};

class CacheVolumeProbe {
 public:
  virtual ~CacheVolumeProbe() = default;

  // Both paths are on one ready, writable volume with the same non-empty
  // identifier.
  virtual bool SameVolume(const std::filesystem::path& a, const std::filesystem::path& b) const;

  // The volume holding `path` or, for a path that does not exist yet, its
  // nearest existing ancestor. Never throws; safe from any thread.
  virtual CacheVolumeInfo Probe(const std::filesystem::path& path) const = 0;
};

// The system's probe: file-system statistics of the path, with Qt's storage
// information of the path as the fallback when those cannot be had.
std::unique_ptr<CacheVolumeProbe> MakeSystemCacheVolumeProbe();

}  // namespace vell
