#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>

#include "cache/service/cache_service.h"
#include "cache/service/cache_write_journal.h"
#include "cache/service/project_film_bundle_check.h"
#include "tests/cache/residency/cache_event_recorder.h"
#include "tests/cache/service/cache_service_fixture.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheServiceFixture;
using cache_test::Entry;
using testing::CacheEventRecorder;
using testing::FieldOf;

std::vector<fs::path> LeaseFiles(const fs::path& root, const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(root / ".kestrine-cache-control/leases" / folder, ec)) {
    files.push_back(item.path());
  }
  return files;
}

// A lease file left by a process that died without cleaning up.
void LeaveDeadHoldersLeaseFile(const fs::path& folder) {
  fs::create_directories(folder);
  const pid_t child = ::fork();
  if (child == 0) {
    QLockFile file(QString::fromStdString((folder / "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f.lock").string()));
    file.setStaleLockTime(0);
    const bool locked = file.tryLock(0);
    ::_exit(locked ? 0 : 1);  // no destructor: the file stays
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CacheLeases, AcquireMakesALockFileThatProtectsItsFolder) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  bool busy = true;
  std::optional<CacheLease> lease = service->AcquireLease("roll.kestrine-cache", &busy);
  ASSERT_TRUE(lease.has_value());
  EXPECT_FALSE(busy);
  EXPECT_TRUE(lease->IsValid());
  const auto files = LeaseFiles(fixture.root(), "roll.kestrine-cache");
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(files[0], lease->lockFilePath());
  EXPECT_EQ(files[0].filename().string().size(), 36U + 5U);
  EXPECT_EQ(files[0].extension(), ".lock");

  auto marked = service->MarkProtectedEntries({Entry("roll.kestrine-cache/thumbs/a.jpg", CacheCategory::kThumbnail, 1, 1),
                                               Entry("roll.kestrine-cache-x/a.jpg", CacheCategory::kOther, 1, 1),
                                               Entry("other.kestrine-cache/a.jpg", CacheCategory::kOther, 1, 1)});
  EXPECT_TRUE(marked[0].leased);
  EXPECT_FALSE(marked[1].leased);
  EXPECT_FALSE(marked[2].leased);

  lease.reset();
  EXPECT_TRUE(LeaseFiles(fixture.root(), "roll.kestrine-cache").empty());
  EXPECT_TRUE(service->claimRegistry()->Empty());
  EXPECT_FALSE(service->AcquireLease("nested/roll.kestrine-cache").has_value());
  EXPECT_FALSE(service->AcquireLease(".kestrine-cache").has_value());
}

TEST(CacheLeases, DeadHoldersFileIsGoneAfterTheNextProbe) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  const fs::path folder = fixture.root() / ".kestrine-cache-control/leases/roll.kestrine-cache";
  LeaveDeadHoldersLeaseFile(folder);
  ASSERT_EQ(LeaseFiles(fixture.root(), "roll.kestrine-cache").size(), 1U);
  auto marked = service->MarkProtectedEntries({Entry("roll.kestrine-cache/a.jpg", CacheCategory::kOther, 1, 1)});
  EXPECT_FALSE(marked[0].leased);
  EXPECT_TRUE(LeaseFiles(fixture.root(), "roll.kestrine-cache").empty());
}

TEST(CacheLeases, UnexpectedLeaseDirectoryProtectsEverythingAndIsReported) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  fs::create_directories(fixture.root() / ".kestrine-cache-control/leases/stray");
  CacheEventRecorder::Instance().Reset();
  auto marked = service->MarkProtectedEntries({Entry("a.kestrine-cache/x.jpg", CacheCategory::kOther, 1, 1)});
  EXPECT_TRUE(marked[0].leased);
  bool reported = false;
  for (const StructuredEvent& event : CacheEventRecorder::Instance().Of("cache.storage")) {
    reported = reported || (FieldOf(event, "event") == "lease_layout_unexpected" && FieldOf(event, "entry") == "stray");
  }
  EXPECT_TRUE(reported);
}

TEST(CacheLeases, InstallTakeAndRootSwitch) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  std::optional<CacheLease> first = service->AcquireLease("a.kestrine-cache");
  ASSERT_TRUE(first.has_value());
  auto previous = service->InstallActiveProjectLease(std::move(*first));
  ASSERT_TRUE(previous.has_value());
  EXPECT_TRUE(previous->empty());
  EXPECT_EQ(LeaseFiles(fixture.root(), "a.kestrine-cache").size(), 1U);

  // A lease acquired before a root switch is refused and released.
  std::optional<CacheLease> stale = service->AcquireLease("b.kestrine-cache");
  ASSERT_TRUE(stale.has_value());
  CacheRootLocation other;
  other.parent = fixture.folder() / "chosen";
  other.effective = other.parent / "Kestrine Ridadidi Cache";
  other.id = "custom-root-identifier-1";
  other.isDefault = false;
  service->InstallRootLocation(other);
  EXPECT_FALSE(service->InstallActiveProjectLease(std::move(*stale)).has_value());
  EXPECT_TRUE(LeaseFiles(fixture.root(), "b.kestrine-cache").empty());

  ActiveProjectLeaseHold taken = service->TakeActiveProjectLease();
  EXPECT_FALSE(taken.empty());
  EXPECT_EQ(LeaseFiles(fixture.root(), "a.kestrine-cache").size(), 1U);
  taken.Release();
  EXPECT_TRUE(LeaseFiles(fixture.root(), "a.kestrine-cache").empty());
}

TEST(CacheLeases, LiveLeaseKeepsItsFolderFromReclaim) {
  CacheServiceFixture fixture;
  {
    auto settings = fixture.Settings();
    settings->setValue(CacheSettingsKey("schema"), 1);
    settings->setValue(CacheSettingsKey("mode"), "custom_limit");
    settings->setValue(CacheSettingsKey("customLimitBytes"), 10000);
  }
  auto service = fixture.MakeService();
  fixture.Put("kept.kestrine-cache/thumbs/t.jpg", 9000);
  fixture.Catalog({Entry("kept.kestrine-cache/thumbs/t.jpg", CacheCategory::kThumbnail, 9000, 1)});
  std::optional<CacheLease> lease = service->AcquireLease("kept.kestrine-cache");
  ASSERT_TRUE(lease.has_value());
  std::string error;
  EXPECT_EQ(service->AdmitWrite(fixture.root() / "new.kestrine-cache/durable_v2/d.bin", 2000, &error), nullptr);
  EXPECT_EQ(error, "cache_write_needs_reclaim");
  EXPECT_TRUE(cache_test::Exists(fixture.root() / "kept.kestrine-cache/thumbs/t.jpg"));
  lease.reset();
  // Acquiring a lease on another folder cuts the unleased cache back.
  std::optional<CacheLease> other = service->AcquireLease("new.kestrine-cache");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(cache_test::Exists(fixture.root() / "kept.kestrine-cache/thumbs/t.jpg"));  // under the limit
  EXPECT_NE(service->AdmitWrite(fixture.root() / "new.kestrine-cache/durable_v2/d.bin", 2000, &error), nullptr)
      << error;
  EXPECT_FALSE(cache_test::Exists(fixture.root() / "kept.kestrine-cache/thumbs/t.jpg"));
}

TEST(CacheLeases, PurgeOfTheActiveProjectHonoursOtherHolders) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  const fs::path folder = fixture.root() / "p.kestrine-cache";
  EXPECT_FALSE(service->PurgeActiveProjectCache(folder));  // no active project
  std::optional<CacheLease> own = service->AcquireLease("p.kestrine-cache");
  ASSERT_TRUE(own.has_value());
  ASSERT_TRUE(service->InstallActiveProjectLease(std::move(*own)).has_value());
  EXPECT_TRUE(service->PurgeActiveProjectCache(folder));  // never created

  fixture.Put("p.kestrine-cache/thumbs/a.jpg", 10);
  fixture.Put("p.kestrine-cache/preview/b.jpg", 20);
  std::optional<CacheLease> export_lease = service->AcquireLease("p.kestrine-cache");
  ASSERT_TRUE(export_lease.has_value());
  EXPECT_FALSE(service->PurgeActiveProjectCache(folder));  // a second live holder
  EXPECT_TRUE(service->PurgeActiveProjectCache(folder, &*export_lease));  // unless it is the caller
  EXPECT_FALSE(cache_test::Exists(folder / "thumbs/a.jpg"));
  EXPECT_FALSE(cache_test::Exists(folder / "preview/b.jpg"));
  EXPECT_TRUE(cache_test::Exists(CacheWriteJournalPath(fixture.root())));  // the next rescan rebuilds the catalog

  fixture.Put("p.kestrine-cache/thumbs/c.jpg", 10);
  LeaveDeadHoldersLeaseFile(fixture.root() / ".kestrine-cache-control/leases/p.kestrine-cache");
  export_lease.reset();
  EXPECT_TRUE(service->PurgeActiveProjectCache(folder));
  EXPECT_FALSE(cache_test::Exists(folder / "thumbs/c.jpg"));
}

TEST(CacheLeases, RunningOperationRefusesLeasesPolicyChangesAndUseNotes) {
  CacheServiceFixture fixture;
  fixture.Put("r.kestrine-cache/thumbs/a.jpg", 1);
  fixture.Catalog({Entry("r.kestrine-cache/thumbs/a.jpg", CacheCategory::kThumbnail, 1, 5)});
  auto service = fixture.MakeService();
  ASSERT_TRUE(service->BeginOperation("cleaning", true));
  EXPECT_FALSE(service->BeginOperation("scanning", false));
  bool busy = true;
  EXPECT_FALSE(service->AcquireLease("r.kestrine-cache", &busy).has_value());
  EXPECT_FALSE(busy);  // not a stoppable pass: retrying soon will not help
  service->SetPolicyMode("off");
  EXPECT_EQ(service->policyMode(), "automatic");
  service->NoteCachePathUse(fixture.root() / "r.kestrine-cache/thumbs/a.jpg");
  service->FinishOperation("cleaned");
  EXPECT_EQ(service->lastResult(), "cleaned");
  EXPECT_EQ(fixture.LoadCatalog()[0].lastAccessUnixMs, 5);  // the note during the operation was dropped

  // Work in flight keeps an operation that needs idle writers from starting.
  std::string error;
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/thumbs/b.jpg", 1, &error);
  ASSERT_NE(ticket, nullptr) << error;
  EXPECT_FALSE(service->BeginOperation("migrating", true));
  ticket.reset();
  EXPECT_TRUE(service->BeginOperation("migrating", true));
}

TEST(CachePathUses, FirstUseFlushesAndLaterOnesWaitForTheInterval) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  fixture.Put("r.kestrine-cache/thumbs/a.jpg", 1);
  fixture.Put("r.kestrine-cache/thumbs/b.jpg", 1);
  fixture.Catalog({Entry("r.kestrine-cache/thumbs/a.jpg", CacheCategory::kThumbnail, 1, 5),
                   Entry("r.kestrine-cache/thumbs/b.jpg", CacheCategory::kThumbnail, 1, 5)});
  // Ignored: outside the root, the control folder, relative.
  service->NoteCachePathUse(fixture.folder() / "elsewhere.jpg");
  service->NoteCachePathUse(fixture.root() / ".kestrine-cache-control/write-in-progress");
  service->NoteCachePathUse("r.kestrine-cache/thumbs/a.jpg");
  EXPECT_EQ(fixture.LoadCatalog()[0].lastAccessUnixMs, 5);

  service->NoteCachePathUse(fixture.root() / "r.kestrine-cache/THUMBS/a.jpg");
  auto entries = fixture.LoadCatalog();
  EXPECT_GT(entries[0].lastAccessUnixMs, 1'600'000'000'000);
  EXPECT_EQ(entries[1].lastAccessUnixMs, 5);
  service->NoteCachePathUse(fixture.root() / "r.kestrine-cache/thumbs/b.jpg");
  EXPECT_EQ(fixture.LoadCatalog()[1].lastAccessUnixMs, 5);  // pending until 900 s have passed
}

TEST(CachePathUses, FlushWhileAWriteHoldsTheRootKeepsItsPathsPending) {
  CacheServiceFixture fixture;
  fixture.Put("r.kestrine-cache/thumbs/a.jpg", 1);
  fixture.Catalog({Entry("r.kestrine-cache/thumbs/a.jpg", CacheCategory::kThumbnail, 1, 5)});
  auto service = fixture.MakeService();
  std::string error;
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/thumbs/z.jpg", 1, &error);
  ASSERT_NE(ticket, nullptr) << error;
  service->NoteCachePathUse(fixture.root() / "r.kestrine-cache/thumbs/a.jpg");
  ticket.reset();
  EXPECT_EQ(fixture.LoadCatalog()[0].lastAccessUnixMs, 5);
  // A root switch drops what is pending; the new root's first use flushes.
  service->InstallRootLocation(service->RootLocation());
  service->NoteCachePathUse(fixture.root() / "r.kestrine-cache/thumbs/a.jpg");
  EXPECT_GT(fixture.LoadCatalog()[0].lastAccessUnixMs, 5);
}

TEST(ProjectFilmWrites, AdmissionChecksTheBundleAndCountsOnce) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  const fs::path bundle = fixture.folder() / "Roll.kestrine";
  std::string error;
  EXPECT_EQ(service->AdmitProjectFilmWrite(bundle, 10, &error), nullptr);
  EXPECT_EQ(error, "project_film_bundle_invalid");
  cache_test::WriteFile(bundle / "project.ktpr", "x");
  EXPECT_EQ(service->AdmitProjectFilmWrite(bundle, 0, &error), nullptr);
  EXPECT_EQ(error, "project_film_write_empty");

  auto ticket = service->AdmitProjectFilmWrite(bundle, 10, &error);
  ASSERT_NE(ticket, nullptr) << error;
  EXPECT_EQ(ticket->Path(), fs::canonical(bundle) / ".derived/film_model_v1.json");
  EXPECT_EQ(service->OutstandingWork(), 1U);
  service->SetPolicyMode("off");
  EXPECT_EQ(service->policyMode(), "automatic");
  ticket->Finish(10);
  ticket->Finish(10);
  ticket.reset();
  EXPECT_EQ(service->OutstandingWork(), 0U);

  const std::uint64_t denied = service->deniedWriteCount();
  CacheEventRecorder::Instance().Reset();
  service->SetPolicyMode("off");
  EXPECT_EQ(service->AdmitProjectFilmWrite(bundle, 10, &error), nullptr);
  EXPECT_EQ(error, "project_film_write_disabled");
  EXPECT_EQ(service->deniedWriteCount(), denied + 1);
  EXPECT_TRUE(CacheEventRecorder::Instance().Of("cache.storage").empty());
}

TEST(ProjectFilmWrites, BundleCheckRefusesLinksAndEscapes) {
  testing::TemporaryFolder folder;
  const fs::path bundle = folder / "A.kestrine";
  cache_test::WriteFile(bundle / "project.json", "{}");
  std::string reason;
  EXPECT_FALSE(CheckProjectFilmBundle(bundle, false, &reason).ok);
  EXPECT_EQ(reason, "project_film_derived_missing");
  EXPECT_TRUE(CheckProjectFilmBundle(bundle, true, &reason).ok);
  EXPECT_EQ(reason, "none");
  EXPECT_FALSE(CheckProjectFilmBundle(bundle, false, &reason).ok);
  EXPECT_EQ(reason, "project_film_artifact_missing");
  fs::create_symlink(folder / "elsewhere", bundle / ".derived/film_model_v1.json");
  EXPECT_FALSE(CheckProjectFilmBundle(bundle, true, &reason).ok);
  EXPECT_EQ(reason, "project_film_artifact_invalid");

  const fs::path linked = folder / "B.kestrine";
  cache_test::WriteFile(linked / "project.ktpr", "x");
  fs::create_directories(folder / "outside");
  fs::create_directory_symlink(folder / "outside", linked / ".derived");
  EXPECT_FALSE(CheckProjectFilmBundle(linked, true, &reason).ok);
  EXPECT_EQ(reason, "project_film_derived_invalid");

  fs::create_directory_symlink(bundle, folder / "C.kestrine");
  EXPECT_FALSE(CheckProjectFilmBundle(folder / "C.kestrine", true, &reason).ok);
  EXPECT_EQ(reason, "project_film_bundle_invalid");
}

}  // namespace
}  // namespace vell
