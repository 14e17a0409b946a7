#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "cache/cache_root_marker.h"
#include "cache/service/cache_service.h"
#include "cache/service/cache_write_journal.h"
#include "tests/cache/residency/cache_event_recorder.h"
#include "tests/cache/service/cache_service_fixture.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheServiceFixture;
using cache_test::Entry;
using testing::CacheEventRecorder;
using testing::FieldOf;

constexpr std::uint64_t kMiB = 1048576;

std::string Refusal(const std::function<std::unique_ptr<CacheWriteTicket>(std::string*)>& admit) {
  std::string error;
  auto ticket = admit(&error);
  return ticket ? "admitted" : error;
}

TEST(CacheWriteAdmission, RefusalsTable) {
  struct Case {
    const char* name;
    std::function<void(CacheServiceFixture&, CacheService&)> prepare;
    std::function<std::unique_ptr<CacheWriteTicket>(CacheServiceFixture&, CacheService&, std::string*)> admit;
    const char* reason;
  };
  auto single = [](const char* relative, std::uint64_t bytes) {
    return [=](CacheServiceFixture& f, CacheService& s, std::string* e) {
      return s.AdmitWrite(f.root() / relative, bytes, e);
    };
  };
  auto nothing = [](CacheServiceFixture&, CacheService&) {};
  std::unique_ptr<CacheRootLock> held;
  const std::vector<Case> cases = {
      {"empty", nothing, single("a.kestrine-cache/preview/p.jpg", 0), "cache_write_empty"},
      {"maintenance", [](CacheServiceFixture&, CacheService& s) { ASSERT_TRUE(s.BeginOperation("scanning", false)); },
       single("a.kestrine-cache/preview/p.jpg", 10), "cache_write_maintenance"},
      {"volume_unavailable",
       [](CacheServiceFixture& f, CacheService&) { f.facts()->Set({false, false, 0, 0, "volume-1"}); },
       single("a.kestrine-cache/preview/p.jpg", 10), "cache_write_volume_unavailable"},
      {"read_only",
       [](CacheServiceFixture& f, CacheService&) {
         f.facts()->Set({true, true, cache_test::kTwoTerabytes, 1000000, "volume-1"});
       },
       single("a.kestrine-cache/preview/p.jpg", 10), "cache_write_read_only"},
      {"wrong_volume",
       [](CacheServiceFixture&, CacheService& s) {
         CacheRootLocation location = s.RootLocation();
         location.volumeId = "volume-0";
         s.InstallRootLocation(location);
       },
       single("a.kestrine-cache/preview/p.jpg", 10), "cache_write_wrong_volume"},
      {"disabled", [](CacheServiceFixture&, CacheService& s) { s.SetPolicyMode("off"); },
       single("a.kestrine-cache/preview/p.jpg", 10), "cache_write_disabled"},
      {"root",
       [](CacheServiceFixture&, CacheService& s) {
         CacheRootLocation none;
         none.effective.clear();
         s.InstallRootLocation(none);
       },
       single("a.kestrine-cache/preview/p.jpg", 10), "cache_write_root"},
      {"outside_root", nothing,
       [](CacheServiceFixture& f, CacheService& s, std::string* e) {
         return s.AdmitWrite(f.folder() / "elsewhere" / "p.jpg", 10, e);
       },
       "cache_write_outside_root"},
      {"reserved_entry", nothing, single(".kestrine-cache-control/x", 10), "cache_write_outside_root"},
      {"batch_duplicate", nothing,
       [](CacheServiceFixture& f, CacheService& s, std::string* e) {
         return s.AdmitWriteBatch({{f.root() / "a.kestrine-cache/preview/P.jpg", 10},
                                   {f.root() / "a.kestrine-cache/PREVIEW/p.jpg", 10}},
                                  e);
       },
       "cache_write_batch_duplicate"},
      {"batch_category", nothing,
       [](CacheServiceFixture& f, CacheService& s, std::string* e) {
         return s.AdmitWriteBatch(
             {{f.root() / "a.kestrine-cache/thumbs/t.jpg", 10}, {f.root() / "a.kestrine-cache/preview/p.jpg", 10}}, e);
       },
       "cache_write_batch_category"},
      {"parent_escape", nothing, single("direct.jpg", 10), "cache_write_parent_escape"},
      {"target_link",
       [](CacheServiceFixture& f, CacheService&) {
         fs::create_directories(f.root() / "a.kestrine-cache/preview");
         fs::create_symlink(f.folder() / "target", f.root() / "a.kestrine-cache/preview/p.jpg");
       },
       single("a.kestrine-cache/preview/p.jpg", 10), "cache_write_target_link"},
      {"marker_identity",
       [](CacheServiceFixture& f, CacheService& s) {
         CacheRootLocation custom;
         custom.parent = f.folder() / "chosen";
         custom.effective = custom.parent / "Kestrine Ridadidi Cache";
         custom.id = "custom-root-identifier-1";
         custom.isDefault = false;
         fs::create_directories(custom.effective);
         s.InstallRootLocation(custom);
       },
       [](CacheServiceFixture& f, CacheService& s, std::string* e) {
         return s.AdmitWrite(f.folder() / "chosen/Kestrine Ridadidi Cache/a.kestrine-cache/preview/p.jpg", 10, e);
       },
       "cache_write_marker:marker_identity"},
      {"busy",
       [&held](CacheServiceFixture& f, CacheService&) {
         fs::create_directories(f.root());
         held = std::make_unique<CacheRootLock>(f.root());
         ASSERT_TRUE(held->TryLock(0, false));
       },
       [](CacheServiceFixture& f, CacheService& s, std::string* e) {
         auto ticket = s.TryAdmitWrite(f.root() / "a.kestrine-cache/preview/p.jpg", 10, e);
         return ticket;
       },
       "cache_write_busy"},
      {"insufficient_capacity", nothing, single("a.kestrine-cache/preview/p.jpg", 30ULL * 1073741824ULL),
       "cache_write_insufficient_capacity"},
      {"preserve_higher_value",
       [](CacheServiceFixture& f, CacheService& s) {
         s.SetCustomLimitBytes(1073741824ULL);
         s.SetPolicyMode("custom_limit");
         f.Put("a.kestrine-cache/thumbs/t.jpg", 16);
         f.Catalog({Entry("a.kestrine-cache/thumbs/t.jpg", CacheCategory::kThumbnail, 1073741824ULL, 1)});
       },
       single("a.kestrine-cache/preview/p.jpg", 100), "cache_write_preserve_higher_value"},
  };
  for (const Case& c : cases) {
    CacheServiceFixture fixture;
    auto service = fixture.MakeService();
    c.prepare(fixture, *service);
    const std::string got = Refusal([&](std::string* e) { return c.admit(fixture, *service, e); });
    EXPECT_EQ(got, c.reason) << c.name;
    EXPECT_EQ(service->lastWriteStatus().toStdString(), c.reason) << c.name;
    EXPECT_EQ(service->AdmissionsInProgress(), 0U) << c.name;
    EXPECT_EQ(service->OutstandingWork(), 0U) << c.name;
    EXPECT_FALSE(cache_test::Exists(CacheWriteJournalPath(fixture.root()))) << c.name;
    held.reset();
  }
}

TEST(CacheWriteAdmission, BatchShapeRefusalsAreNotCounted) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  std::vector<CacheWriteRequest> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({fixture.root() / ("r.kestrine-cache/preview/" + std::to_string(i)), 1});
  std::string error;
  EXPECT_EQ(service->AdmitWriteBatch(nine, &error), nullptr);
  EXPECT_EQ(error, "cache_write_batch_size");
  EXPECT_EQ(service->AdmitWriteBatch({}, &error), nullptr);
  EXPECT_EQ(error, "cache_write_batch_size");
  EXPECT_EQ(service->AdmitWriteBatch({{fixture.root() / "r.kestrine-cache/preview/a", 40 * kMiB},
                                      {fixture.root() / "r.kestrine-cache/preview/b", 40 * kMiB}},
                                     &error),
            nullptr);
  EXPECT_EQ(error, "cache_write_batch_bytes");
  EXPECT_EQ(service->deniedWriteCount(), 0U);
  EXPECT_EQ(service->lastWriteStatus(), "");
  // One large file passes the shape checks.
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/preview/big", 1024 * kMiB, &error);
  EXPECT_NE(ticket, nullptr) << error;
}

TEST(CacheWriteAdmission, DeniedEventsAreThrottledAndCutAtTheColon) {
  CacheServiceFixture fixture;
  CacheRootLocation custom;
  custom.parent = fixture.folder() / "chosen";
  custom.effective = custom.parent / "Kestrine Ridadidi Cache";
  custom.id = "custom-root-identifier-1";
  custom.isDefault = false;
  fs::create_directories(custom.effective);
  auto service = fixture.MakeService();
  service->InstallRootLocation(custom);
  CacheEventRecorder::Instance().Reset();
  std::vector<std::string> counts;
  for (int i = 0; i < 17; ++i) {
    std::string error;
    EXPECT_EQ(service->AdmitWrite(custom.effective / "a.kestrine-cache/preview/p.jpg", 10, &error), nullptr);
  }
  for (const StructuredEvent& event : CacheEventRecorder::Instance().Of("cache.storage")) {
    if (FieldOf(event, "event") != "write_denied") continue;
    counts.push_back(FieldOf(event, "count"));
    EXPECT_EQ(FieldOf(event, "reason"), "cache_write_marker");
    EXPECT_EQ(FieldOf(event, "root_id"), "custom-root-identifier-1");
    EXPECT_EQ(FieldOf(event, "budget_available"), "no");
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "4", "8", "16"}));
  EXPECT_EQ(service->deniedWriteCount(), 17U);
  EXPECT_EQ(service->lastWriteStatus(), "cache_write_marker:marker_identity");
}

TEST(CacheWriteTickets, SingleFilePublishedWithAnotherSizeRecordsThatSize) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  // An entry differing in letter case is replaced, not doubled.
  fixture.Put("r.kestrine-cache/preview/P.jpg", 3);
  fixture.Catalog({Entry("r.kestrine-cache/preview/P.jpg", CacheCategory::kPreview, 3, 1)});
  std::string error;
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/preview/p.jpg", 100, &error);
  ASSERT_NE(ticket, nullptr) << error;
  EXPECT_TRUE(cache_test::Exists(CacheWriteJournalPath(fixture.root())));
  EXPECT_EQ(service->OutstandingWork(), 1U);
  fixture.Put("r.kestrine-cache/preview/p.jpg", 77);
  ticket->Publish(77);
  EXPECT_FALSE(cache_test::Exists(CacheWriteJournalPath(fixture.root())));
  const auto entries = fixture.LoadCatalog();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].path, "r.kestrine-cache/preview/p.jpg");
  EXPECT_EQ(entries[0].bytes, 77U);
  EXPECT_EQ(entries[0].category, CacheCategory::kPreview);
  EXPECT_EQ(service->OutstandingWork(), 0U);
  EXPECT_EQ(service->totalBytes(), 77U);
  EXPECT_FALSE(ticket->Abandon());
  // The root is free again.
  EXPECT_NE(service->TryAdmitWrite(fixture.root() / "r.kestrine-cache/preview/q.jpg", 5, &error), nullptr) << error;
}

TEST(CacheWriteTickets, BatchOneByteShortNeedsRecoveryAndKeepsTheJournal) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  CacheEventRecorder::Instance().Reset();
  std::string error;
  auto ticket = service->AdmitWriteBatch({{fixture.root() / "r.kestrine-cache/thumbs/a.jpg", 10},
                                          {fixture.root() / "r.kestrine-cache/thumbs/b.jpg", 20}},
                                         &error);
  ASSERT_NE(ticket, nullptr) << error;
  ticket->Publish(29);
  EXPECT_TRUE(cache_test::Exists(CacheWriteJournalPath(fixture.root())));
  EXPECT_EQ(service->OutstandingWork(), 0U);
  EXPECT_EQ(service->totalBytes(), 30U);  // the snapshot follows the plan
  bool seen = false;
  for (const StructuredEvent& event : CacheEventRecorder::Instance().Of("cache.storage")) {
    if (FieldOf(event, "event") != "publish") continue;
    seen = true;
    EXPECT_EQ(FieldOf(event, "result"), "recovery_required");
    EXPECT_EQ(FieldOf(event, "files"), "2");
    EXPECT_EQ(FieldOf(event, "bytes"), "29");
  }
  EXPECT_TRUE(seen);
}

TEST(CacheWriteTickets, AbandonKeepsTheJournalUntilAWaitingAdmissionRepairsTheCatalog) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  std::string error;
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/preview/a.jpg", 10, &error);
  ASSERT_NE(ticket, nullptr) << error;
  fixture.Put("r.kestrine-cache/preview/a.jpg", 6);  // partly written
  EXPECT_TRUE(ticket->Abandon());
  EXPECT_FALSE(ticket->Abandon());
  EXPECT_EQ(service->OutstandingWork(), 0U);
  EXPECT_TRUE(cache_test::Exists(CacheWriteJournalPath(fixture.root())));

  EXPECT_EQ(service->TryAdmitWrite(fixture.root() / "r.kestrine-cache/preview/b.jpg", 10, &error), nullptr);
  EXPECT_EQ(error, "cache_write_optional_reconcile_required");

  auto repaired = service->AdmitWrite(fixture.root() / "r.kestrine-cache/preview/b.jpg", 10, &error);
  ASSERT_NE(repaired, nullptr) << error;
  const auto rescanned = fixture.LoadCatalog();
  ASSERT_EQ(rescanned.size(), 1U);
  EXPECT_EQ(rescanned[0].path, "r.kestrine-cache/preview/a.jpg");
  EXPECT_EQ(rescanned[0].bytes, 6U);
  repaired.reset();  // dropped unused: the journal goes
  EXPECT_FALSE(cache_test::Exists(CacheWriteJournalPath(fixture.root())));
  EXPECT_EQ(fixture.LoadCatalog().size(), 1U);
}

TEST(CacheWriteTickets, OpenTicketBlocksOtherAdmissionsAndPolicyChanges) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  std::string error;
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/preview/a.jpg", 10, &error);
  ASSERT_NE(ticket, nullptr) << error;
  EXPECT_EQ(service->TryAdmitWrite(fixture.root() / "r.kestrine-cache/preview/b.jpg", 10, &error), nullptr);
  EXPECT_EQ(error, "cache_write_busy");
  const std::uint64_t generation = service->RootState().rootGeneration;
  service->SetPolicyMode("off");
  service->SetCustomLimitBytes(2 * 1073741824ULL);
  EXPECT_EQ(service->policyMode(), "automatic");
  EXPECT_EQ(service->customLimitBytes(), 0U);
  EXPECT_EQ(service->RootState().rootGeneration, generation);
  ticket.reset();
  service->SetPolicyMode("off");
  EXPECT_EQ(service->policyMode(), "off");
}

TEST(CacheWriteAdmission, QuickAdmissionsReadOnlySmallCatalogs) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  std::string error;
  // A fresh root has no catalog: only a waiting admission builds it.
  EXPECT_EQ(service->TryAdmitOptionalWrite(fixture.root() / "r.kestrine-cache/preview/a.jpg", 10, &error), nullptr);
  EXPECT_EQ(error, "cache_write_optional_catalog_unready");
  ASSERT_NE(service->AdmitWrite(fixture.root() / "r.kestrine-cache/preview/a.jpg", 10, &error), nullptr) << error;

  std::vector<CacheInventoryEntry> many;
  for (int i = 0; i < 5000; ++i) {
    many.push_back(Entry("r.kestrine-cache/thumbs/" + std::to_string(i), CacheCategory::kThumbnail, 1, i));
  }
  fixture.Catalog(many);
  EXPECT_EQ(service->TryAdmitWrite(fixture.root() / "r.kestrine-cache/preview/b.jpg", 10, &error), nullptr);
  EXPECT_EQ(error, "cache_write_optional_catalog_unready");
  EXPECT_NE(service->TryAdmitOptionalWrite(fixture.root() / "r.kestrine-cache/preview/b.jpg", 10, &error), nullptr)
      << error;
}

TEST(CacheWriteReclaim, DurableWriteReclaimsThumbnailsOldestFirst) {
  CacheServiceFixture fixture;
  {
    auto settings = fixture.Settings();
    settings->setValue(CacheSettingsKey("schema"), 1);
    settings->setValue(CacheSettingsKey("mode"), "custom_limit");
    settings->setValue(CacheSettingsKey("customLimitBytes"), 10000);
  }
  auto service = fixture.MakeService();
  std::vector<CacheInventoryEntry> entries;
  for (int i = 0; i < 5; ++i) {
    const std::string path = "r.kestrine-cache/thumbs/t" + std::to_string(i) + ".jpg";
    fixture.Put(path, 2000);
    entries.push_back(Entry(path, CacheCategory::kThumbnail, 2000, 100 - i));  // t4 is the oldest
  }
  fixture.Catalog(entries);
  std::string error;
  EXPECT_EQ(service->AdmitWrite(fixture.root() / "r.kestrine-cache/preview/p.jpg", 1000, &error), nullptr);
  EXPECT_EQ(error, "cache_write_preserve_higher_value");

  CacheEventRecorder::Instance().Reset();
  auto ticket = service->AdmitWrite(fixture.root() / "r.kestrine-cache/durable_v2/d.bin", 1000, &error);
  ASSERT_NE(ticket, nullptr) << error;
  // Projected 11000 over the 10000 limit: back to 8500 means 2500 bytes, two
  // thumbnails, the two least recently used.
  EXPECT_FALSE(cache_test::Exists(fixture.root() / "r.kestrine-cache/thumbs/t4.jpg"));
  EXPECT_FALSE(cache_test::Exists(fixture.root() / "r.kestrine-cache/thumbs/t3.jpg"));
  EXPECT_TRUE(cache_test::Exists(fixture.root() / "r.kestrine-cache/thumbs/t2.jpg"));
  EXPECT_EQ(service->automaticReclaimedBytes(), 4000U);
  bool reclaim_event = false;
  for (const StructuredEvent& event : CacheEventRecorder::Instance().Of("cache.storage")) {
    if (FieldOf(event, "event") == "reclaim") {
      reclaim_event = true;
      EXPECT_EQ(FieldOf(event, "trigger"), "write_admission");
      EXPECT_EQ(FieldOf(event, "reclaimed_bytes"), "4000");
    }
  }
  EXPECT_TRUE(reclaim_event);
  fixture.Put("r.kestrine-cache/durable_v2/d.bin", 1000);
  ticket->Publish(1000);
  EXPECT_EQ(fixture.LoadCatalog().size(), 4U);
}

TEST(CacheWriteReclaim, EntryThatGrewIsSkippedAndTheWriteStaysShort) {
  CacheServiceFixture fixture;
  {
    auto settings = fixture.Settings();
    settings->setValue(CacheSettingsKey("schema"), 1);
    settings->setValue(CacheSettingsKey("mode"), "custom_limit");
    settings->setValue(CacheSettingsKey("customLimitBytes"), 10000);
  }
  auto service = fixture.MakeService();
  fixture.Put("r.kestrine-cache/thumbs/t.jpg", 9800);
  fixture.Catalog({Entry("r.kestrine-cache/thumbs/t.jpg", CacheCategory::kThumbnail, 9500, 1)});
  std::string error;
  EXPECT_EQ(service->AdmitWrite(fixture.root() / "r.kestrine-cache/durable_v2/d.bin", 1000, &error), nullptr);
  EXPECT_EQ(error, "cache_write_needs_reclaim");
  EXPECT_TRUE(cache_test::Exists(fixture.root() / "r.kestrine-cache/thumbs/t.jpg"));
  EXPECT_FALSE(cache_test::Exists(CacheWriteJournalPath(fixture.root())));
}

}  // namespace
}  // namespace vell
