// A cache service over a temporary folder: an INI settings file, a volume
// probe the test controls and the default root "derived_projects" inside
// the folder.
#pragma once

#include <QSettings>
#include <QString>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_root_lock.h"
#include "cache/cache_volume_probe.h"
#include "cache/service/cache_service.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell::cache_test {

inline constexpr std::uint64_t kTwoTerabytes = 2'000'000'000'000ULL;

// What the fake probe reports, changeable while services use it.
struct VolumeFacts {
  std::mutex mutex;
  CacheVolumeInfo info{true, false, kTwoTerabytes, 1'000'000'000'000ULL, "volume-1"};

  void Set(const CacheVolumeInfo& next) {
    std::lock_guard lock(mutex);
    info = next;
  }
};

class FakeVolumeProbe final : public CacheVolumeProbe {
 public:
  explicit FakeVolumeProbe(std::shared_ptr<VolumeFacts> facts) : facts_(std::move(facts)) {}
  CacheVolumeInfo Probe(const std::filesystem::path&) const override {
    std::lock_guard lock(facts_->mutex);
    return facts_->info;
  }

 private:
  std::shared_ptr<VolumeFacts> facts_;
};

class CacheServiceFixture {
 public:
  CacheServiceFixture() : root_(folder_ / "derived_projects") {}

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::shared_ptr<VolumeFacts> facts() const { return facts_; }
  std::filesystem::path settingsPath() const { return folder_ / "settings.ini"; }

  std::unique_ptr<QSettings> Settings() const {
    return std::make_unique<QSettings>(QString::fromStdString(settingsPath().string()), QSettings::IniFormat);
  }

  std::unique_ptr<CacheService> MakeService() const {
    return std::make_unique<CacheService>(Settings(), std::make_unique<FakeVolumeProbe>(facts_), root_);
  }

  // Writes `bytes` bytes at root/`relative`.
  std::filesystem::path Put(const std::string& relative, std::size_t bytes) const {
    const std::filesystem::path path = root_ / relative;
    WriteFile(path, std::string(bytes, 'x'));
    return path;
  }

  // Replaces the catalog of the default root with `entries`.
  void Catalog(const std::vector<CacheInventoryEntry>& entries) const {
    CacheRootLock lock(root_);
    if (!lock.TryLock(0, false)) throw std::runtime_error("root busy");
    if (CommitCacheCatalog({root_, "default-cache-root-v1"}, entries, lock).status != kCatalogOk) {
      throw std::runtime_error("catalog");
    }
  }

  std::vector<CacheInventoryEntry> LoadCatalog() const {
    return LoadCacheCatalog({root_, "default-cache-root-v1"}).catalog.entries;
  }

 private:
  testing::TemporaryFolder folder_{"vell-cache-service"};
  std::filesystem::path root_;
  std::shared_ptr<VolumeFacts> facts_ = std::make_shared<VolumeFacts>();
};

inline CacheInventoryEntry Entry(const std::string& path, CacheCategory category, std::uint64_t bytes,
                                 std::int64_t last_access) {
  CacheInventoryEntry entry;
  entry.path = path;
  entry.category = category;
  entry.bytes = bytes;
  entry.lastAccessUnixMs = last_access;
  return entry;
}

}  // namespace vell::cache_test
