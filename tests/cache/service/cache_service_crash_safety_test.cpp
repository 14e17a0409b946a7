#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cache/cache_catalog.h"
#include "cache/cache_root_marker.h"
#include "cache/service/cache_service.h"
#include "cache/service/cache_write_journal.h"
#include "foundation/files/atomic_file_replacement.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "tests/cache/service/cache_service_fixture.h"
#include "tests/support/kill_at_seam.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheServiceFixture;
using cache_test::Entry;

const std::string kOld = "old content";

std::string NewContent(std::size_t i) { return std::string(4096 + i * 100, static_cast<char>('a' + i)); }

std::vector<std::string> Targets(std::size_t count) {
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < count; ++i) targets.push_back("r.kestrine-cache/thumbs/t" + std::to_string(i) + ".jpg");
  return targets;
}

void Prepare(const CacheServiceFixture& fixture, std::size_t count) {
  ASSERT_EQ(EnsureCacheRoot(fixture.root(), "default-cache-root-v1"), kCacheRootReady);
  std::vector<CacheInventoryEntry> entries;
  for (const std::string& target : Targets(count)) {
    fixture.Put(target, kOld.size());
    cache_test::WriteFile(fixture.root() / target, kOld);
    entries.push_back(Entry(target, CacheCategory::kThumbnail, kOld.size(), 1));
  }
  fixture.Catalog(entries);
}

// The child: takes a lease, admits, writes every file through the durable
// layer and publishes.
bool AdmitWriteAndPublish(const CacheServiceFixture& fixture, std::size_t count) {
  auto service = std::make_unique<CacheService>(nullptr, std::make_unique<cache_test::FakeVolumeProbe>(fixture.facts()),
                                                fixture.root());
  std::optional<CacheLease> lease = service->AcquireLease("r.kestrine-cache");
  if (!lease) return false;
  std::vector<CacheWriteRequest> requests;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    requests.push_back({fixture.root() / Targets(count)[i], NewContent(i).size()});
    total += NewContent(i).size();
  }
  std::string error;
  std::unique_ptr<CacheWriteTicket> ticket =
      count == 1 ? service->AdmitWrite(requests[0].path, requests[0].bytes, &error)
                 : service->AdmitWriteBatch(requests, &error);
  if (!ticket) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = NewContent(i);
    const int code = ReplaceFileAtomically(requests[i].path, std::vector<std::uint8_t>(text.begin(), text.end()),
                                           nullptr, &error);
    if (code != kReplaced && code != kReplacedBackupLeft) return false;
  }
  ticket->Publish(total);
  return true;
}

void CheckAfterKill(const CacheServiceFixture& fixture, std::size_t count, int kill_at) {
  const std::vector<std::string> targets = Targets(count);
  // The catalog reads as the old one or the new one.
  const CacheCatalogResult catalog = LoadCacheCatalog({fixture.root(), "default-cache-root-v1"});
  ASSERT_EQ(catalog.status, kCatalogOk) << kill_at << " " << catalog.reason;
  ASSERT_EQ(catalog.catalog.entries.size(), count) << kill_at;
  const bool catalog_new = catalog.catalog.entries[0].bytes != kOld.size();
  for (std::size_t i = 0; i < count; ++i) {
    const CacheInventoryEntry& entry = catalog.catalog.entries[i];
    EXPECT_EQ(entry.bytes, catalog_new ? NewContent(i).size() : kOld.size()) << kill_at;
    // Each target is absent, old or complete.
    const fs::path path = fixture.root() / targets[i];
    if (cache_test::Exists(path)) {
      const std::string text = cache_test::ReadFile(path);
      EXPECT_TRUE(text == kOld || text == NewContent(i)) << kill_at << " " << targets[i];
      if (catalog_new) {
        EXPECT_EQ(text, NewContent(i)) << kill_at;
      }
    }
  }

  auto service = fixture.MakeService();
  // The dead child's lease is stale: it protects nothing and goes.
  const auto marked = service->MarkProtectedEntries({Entry(targets[0], CacheCategory::kThumbnail, 1, 1)});
  EXPECT_FALSE(marked[0].leased) << kill_at;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(fixture.root() / ".kestrine-cache-control/leases/r.kestrine-cache", ec)) {
    ADD_FAILURE() << "lease file left: " << item.path() << " at " << kill_at;
  }

  std::string error;
  const fs::path probe_target = fixture.root() / "r.kestrine-cache/thumbs/after.jpg";
  const bool journal_left = cache_test::Exists(CacheWriteJournalPath(fixture.root()));
  if (journal_left) {
    EXPECT_EQ(service->TryAdmitWrite(probe_target, 1, &error), nullptr) << kill_at;
    EXPECT_EQ(error, "cache_write_optional_reconcile_required") << kill_at;
  }
  // The dead child's root lock is stale too: a waiting admission gets the
  // root, rescans when needed and leaves the catalog matching the disk.
  auto ticket = service->AdmitWrite(probe_target, 1, &error);
  ASSERT_NE(ticket, nullptr) << kill_at << " " << error;
  ticket.reset();
  EXPECT_FALSE(cache_test::Exists(CacheWriteJournalPath(fixture.root()))) << kill_at;
  if (journal_left) {
    const CacheCatalogResult rebuilt = LoadCacheCatalog({fixture.root(), "default-cache-root-v1"});
    ASSERT_EQ(rebuilt.status, kCatalogOk) << kill_at;
    for (const CacheInventoryEntry& entry : rebuilt.catalog.entries) {
      EXPECT_EQ(entry.bytes, fs::file_size(fixture.root() / entry.path)) << kill_at << " " << entry.path;
    }
  }
}

void KillAtEveryStep(std::size_t count) {
  int total = 0;
  {
    CacheServiceFixture fixture;
    Prepare(fixture, count);
    total = testing::RunKilledAtSeamCall(-1, [&] { return AdmitWriteAndPublish(fixture, count); });
    ASSERT_GT(total, 3);
  }
  for (int kill_at = 1; kill_at <= total; ++kill_at) {
    CacheServiceFixture fixture;
    Prepare(fixture, count);
    ASSERT_EQ(testing::RunKilledAtSeamCall(kill_at, [&] { return AdmitWriteAndPublish(fixture, count); }), 0)
        << kill_at;
    CheckAfterKill(fixture, count, kill_at);
    ASSERT_TRUE(RemoveStaleDurableEntries(fixture.root(), std::chrono::seconds(0)));
  }
}

TEST(CacheServiceCrashSafety, KilledSingleFileWriteLeavesOldOrNewAndRecovers) { KillAtEveryStep(1); }

TEST(CacheServiceCrashSafety, KilledThreeFileBatchLeavesOldOrNewAndRecovers) { KillAtEveryStep(3); }

}  // namespace
}  // namespace vell
