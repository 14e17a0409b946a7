#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "cache/cache_root_marker.h"
#include "cache/cache_root_probe.h"
#include "cache/cache_volume_probe.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::WriteFile;

class FakeVolumeProbe final : public CacheVolumeProbe {
 public:
  explicit FakeVolumeProbe(CacheVolumeInfo info) : info_(std::move(info)) {}
  CacheVolumeInfo Probe(const fs::path&) const override { return info_; }

 private:
  CacheVolumeInfo info_;
};

CacheVolumeInfo Volume(bool ready, bool read_only, std::string id, std::uint64_t total = 1000000000000ULL) {
  return {ready, read_only, total, total / 2, std::move(id)};
}

struct ProbeFixture : ::testing::Test {
  void SetUp() override {
    location.effective = folder / "root";
    ASSERT_EQ(EnsureCacheRoot(location.effective, "default-cache-root-v1"), kCacheRootReady);
    WriteFile(location.effective / "r.kestrine-cache/thumbs/1.png", "1234");
    WriteFile(location.effective / "r.kestrine-cache/preview/p", "12");
  }
  CacheRootSnapshot Probe(const CacheVolumeInfo& volume, std::vector<CacheInventoryEntry>* entries = nullptr,
                          std::stop_token stop = {}) {
    CacheRootSnapshot snapshot;
    snapshot.health = CacheHealth::kScanning;
    ProbeCacheRoot(&snapshot, location, FakeVolumeProbe(volume), stop, entries);
    return snapshot;
  }
  testing::TemporaryFolder folder;
  CacheRootLocation location;
};

TEST_F(ProbeFixture, HealthyRootIsListedAndTheVolumeIdRecorded) {
  std::vector<CacheInventoryEntry> entries;
  const CacheRootSnapshot snapshot = Probe(Volume(true, false, "uuid:1234"), &entries);
  EXPECT_EQ(snapshot.health, CacheHealth::kHealthy);
  EXPECT_TRUE(snapshot.complete);
  EXPECT_EQ(snapshot.totalBytes, 6u);
  EXPECT_EQ(snapshot.fileCount, 2u);
  EXPECT_EQ(snapshot.categoryBytes[static_cast<int>(CacheCategory::kThumbnail)], 4u);
  EXPECT_EQ(snapshot.capacityBytes, 1000000000000ULL);
  EXPECT_EQ(snapshot.freeBytes, 500000000000ULL);
  EXPECT_EQ(snapshot.location.volumeId, "uuid:1234");
  EXPECT_EQ(entries.size(), 2u);
}

TEST_F(ProbeFixture, HealthCodesInTheirOrder) {
  EXPECT_EQ(Probe(Volume(false, false, "uuid:1")).health, CacheHealth::kNotReady);
  location.volumeId = "uuid:recorded";
  EXPECT_EQ(Probe(Volume(true, false, "uuid:other")).health, CacheHealth::kWrongVolume);
  EXPECT_EQ(Probe(Volume(true, false, "")).health, CacheHealth::kHealthy);  // an empty id proves nothing
  location.volumeId.clear();

  std::vector<CacheInventoryEntry> entries;
  const CacheRootSnapshot read_only = Probe(Volume(true, true, "uuid:1"), &entries);
  EXPECT_EQ(read_only.health, CacheHealth::kReadOnly);
  EXPECT_TRUE(read_only.complete);
  EXPECT_EQ(entries.size(), 2u);

  fs::create_symlink(folder / "elsewhere", location.effective / "link");
  const CacheRootSnapshot unsafe = Probe(Volume(true, false, "uuid:1"));
  EXPECT_EQ(unsafe.health, CacheHealth::kIoError);
  EXPECT_EQ(unsafe.healthDetail, "unsafe_entries");
  EXPECT_FALSE(unsafe.complete);
  fs::remove(location.effective / "link");

  std::stop_source stop;
  stop.request_stop();
  entries.clear();
  const CacheRootSnapshot stopped = Probe(Volume(true, false, "uuid:1"), &entries, stop.get_token());
  EXPECT_EQ(stopped.health, CacheHealth::kHealthy);
  EXPECT_FALSE(stopped.complete);
  EXPECT_TRUE(entries.empty());

  location.effective = folder / "not-yet";
  const CacheRootSnapshot missing = Probe(Volume(true, false, "uuid:1"));
  EXPECT_EQ(missing.health, CacheHealth::kMissing);
  EXPECT_TRUE(missing.complete);
  EXPECT_EQ(missing.totalBytes, 0u);

  WriteFile(folder / "plain", "x");
  location.effective = folder / "plain";
  const CacheRootSnapshot not_dir = Probe(Volume(true, false, "uuid:1"));
  EXPECT_EQ(not_dir.health, CacheHealth::kIoError);
  EXPECT_EQ(not_dir.healthDetail, "root_not_owned_directory");

  location.effective.clear();
  EXPECT_EQ(Probe(Volume(true, false, "uuid:1")).health, CacheHealth::kInvalidRoot);
}

TEST(SystemCacheVolumeProbe, ProbesTheNearestExistingAncestor) {
  testing::TemporaryFolder folder;
  const auto probe = MakeSystemCacheVolumeProbe();
  const CacheVolumeInfo existing = probe->Probe(folder.path());
  ASSERT_TRUE(existing.ready);
  EXPECT_FALSE(existing.readOnly);
  EXPECT_GT(existing.totalBytes, 0u);
  EXPECT_LE(existing.availableBytes, existing.totalBytes);
  const CacheVolumeInfo deep = probe->Probe(folder / "a/b/c");
  EXPECT_TRUE(deep.ready);
  EXPECT_EQ(deep.totalBytes, existing.totalBytes);
  EXPECT_EQ(deep.volumeId, existing.volumeId);
  EXPECT_TRUE(probe->SameVolume(folder.path(), folder / "x/y") == !existing.volumeId.empty());
}

TEST(CacheVolumeProbeSameVolume, NeedsTwoReadyWritableVolumesWithOneId) {
  struct Case {
    CacheVolumeInfo info;
    bool same;
  };
  const Case cases[] = {
      {Volume(true, false, "uuid:1"), true},
      {Volume(true, true, "uuid:1"), false},
      {Volume(false, false, "uuid:1"), false},
      {Volume(true, false, ""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(FakeVolumeProbe(c.info).SameVolume("/a", "/b"), c.same);
}

}  // namespace
}  // namespace vell
