#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_root_marker.h"
#include "cache/roll/cache_file_writes.h"
#include "cache/roll/cache_write_authority.h"
#include "cache/service/cache_service.h"
#include "cache/service/cache_write_journal.h"
#include "tests/cache/roll/roll_kill_support.h"
#include "tests/cache/service/cache_service_fixture.h"
#include "tests/support/kill_at_seam.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheServiceFixture;

const std::string kOld = "old content";

std::string NewContent(std::size_t i) { return std::string(5000 + i * 100, static_cast<char>('a' + i)); }

fs::path Target(const CacheServiceFixture& fixture, std::size_t i) {
  std::string name = "t";
  name += std::to_string(i);
  name += ".png";
  return fixture.root() / "r.kestrine-cache" / "cache" / "thumbs" / name;
}

void Prepare(const CacheServiceFixture& fixture, std::size_t count, bool with_old) {
  ASSERT_EQ(EnsureCacheRoot(fixture.root(), "default-cache-root-v1"), kCacheRootReady);
  std::vector<CacheInventoryEntry> entries;
  for (std::size_t i = 0; i < count && with_old; ++i) {
    cache_test::WriteFile(Target(fixture, i), kOld);
    entries.push_back(cache_test::Entry(fs::relative(Target(fixture, i), fixture.root()).generic_string(),
                                        CacheCategory::kThumbnail, kOld.size(), 1));
  }
  fixture.Catalog(entries);
}

// The child's work: with an authority, a cache service is the coordinator.
bool Write(const CacheServiceFixture& fixture, std::size_t count, bool with_authority) {
  std::unique_ptr<CacheService> service;
  std::optional<CacheWriteAuthorityInstallation> installed;
  if (with_authority) {
    service = std::make_unique<CacheService>(nullptr, std::make_unique<cache_test::FakeVolumeProbe>(fixture.facts()),
                                             fixture.root());
    installed = CacheWriteAuthorityInstallation::Install(service.get());
    if (!installed) return false;
  }
  bool ok = false;
  if (count == 1) {
    ok = WriteCacheFile(Target(fixture, 0), NewContent(0));
  } else {
    std::vector<CacheImageWrite> writes;
    for (std::size_t i = 0; i < count; ++i) writes.push_back({Target(fixture, i), NewContent(i), cv::Mat()});
    ok = WriteCacheBatch(writes);
  }
  if (installed) installed->Retire();
  return ok;
}

// Returns whether the killed writer left its journal behind.
bool CheckAfterKill(const CacheServiceFixture& fixture, std::size_t count, bool with_old, bool with_authority,
                    int kill_at) {
  for (std::size_t i = 0; i < count; ++i) {
    if (with_old) {
      EXPECT_TRUE(cache_test::Exists(Target(fixture, i))) << kill_at;
    }
    cache_test::ExpectAbsentOldOrComplete(Target(fixture, i), kOld, NewContent(i), kill_at);
  }
  cache_test::CleanUpAndExpectNoWorkingEntry(fixture.root() / "r.kestrine-cache", kill_at);
  if (!with_authority) return false;
  // A journal left behind is repaired by the next waiting admission.
  const bool journal_left = cache_test::Exists(CacheWriteJournalPath(fixture.root()));
  auto service = fixture.MakeService();
  std::string error;
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/cache/thumbs/after.png", 1, &error);
  EXPECT_NE(ticket, nullptr) << kill_at << " " << error;
  ticket.reset();
  EXPECT_FALSE(cache_test::Exists(CacheWriteJournalPath(fixture.root()))) << kill_at;
  const CacheCatalogResult catalog = LoadCacheCatalog({fixture.root(), "default-cache-root-v1"});
  EXPECT_EQ(catalog.status, kCatalogOk) << kill_at;
  for (const CacheInventoryEntry& entry : catalog.catalog.entries) {
    EXPECT_EQ(entry.bytes, fs::file_size(fixture.root() / entry.path)) << kill_at << " " << entry.path;
  }
  return journal_left;
}

void KillAtEveryStep(std::size_t count, bool with_authority) {
  for (bool with_old : {true, false}) {
    int total = 0;
    {
      CacheServiceFixture fixture;
      Prepare(fixture, count, with_old);
      total = testing::RunKilledAtSeamCall(-1, [&] { return Write(fixture, count, with_authority); });
      ASSERT_GT(total, 3);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(cache_test::ReadFile(Target(fixture, i)), NewContent(i));
    }
    int journals_left = 0;
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
      CacheServiceFixture fixture;
      Prepare(fixture, count, with_old);
      ASSERT_EQ(testing::RunKilledAtSeamCall(kill_at, [&] { return Write(fixture, count, with_authority); }), 0)
          << kill_at;
      if (CheckAfterKill(fixture, count, with_old, with_authority, kill_at)) ++journals_left;
    }
    // The seams between admission and publication were reached, so the
    // repair above had journals to mend.
    if (with_authority) {
      EXPECT_GT(journals_left, 0);
    }
  }
}

TEST(RollCacheWriteCrashSafety, KilledSingleFileWriteWithoutAuthority) { KillAtEveryStep(1, false); }
TEST(RollCacheWriteCrashSafety, KilledSingleFileWriteWithAuthority) { KillAtEveryStep(1, true); }
TEST(RollCacheWriteCrashSafety, KilledThreeEntryBatchWithAuthority) { KillAtEveryStep(3, true); }
TEST(RollCacheWriteCrashSafety, KilledThreeEntryBatchWithoutAuthority) { KillAtEveryStep(3, false); }

}  // namespace
}  // namespace vell
