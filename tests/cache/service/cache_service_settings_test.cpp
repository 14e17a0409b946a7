#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include "cache/service/cache_service.h"
#include "tests/cache/service/cache_service_fixture.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using cache_test::CacheServiceFixture;

constexpr std::uint64_t kGiB = 1073741824ULL;

TEST(CacheServiceSettings, FirstStartUsesTheDefaultRootAutomaticModeAndScans) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  EXPECT_EQ(service->GetEffectiveRootPath(), fixture.root());
  EXPECT_EQ(service->policyMode(), "automatic");
  EXPECT_EQ(service->health(), "scanning");
  EXPECT_TRUE(service->scanning());
  EXPECT_EQ(service->totalBytes(), 0U);
  EXPECT_TRUE(service->HasUsableRoot());
  EXPECT_FALSE(service->customLocation());
  EXPECT_EQ(service->RootState().rootGeneration, 1U);
}

TEST(CacheServiceSettings, DefaultRootIsDerivedProjectsInTheApplicationsCacheFolder) {
  QCoreApplication::setOrganizationName("Kestrine");
  QCoreApplication::setApplicationName("Kestrine Ridadidi");
  const fs::path root = DefaultCacheRootPath();
  EXPECT_EQ(root.filename(), "derived_projects");
  EXPECT_NE(root.string().find("Kestrine Ridadidi"), std::string::npos) << root;
  EXPECT_EQ(CacheService::GetUsableRootPath(nullptr), root);
}

TEST(CacheServiceSettings, StoredPolicyAndCustomRootAreReadOnlyWithSchemaOne) {
  struct Case {
    unsigned schema;
    const char* mode;
    const char* expected_mode;
    bool expect_custom_root;
  };
  for (const Case& c : {Case{1, "custom_limit", "custom_limit", true}, Case{1, "off", "off", true},
                        Case{1, "Custom_Limit", "automatic", true}, Case{2, "off", "automatic", false}}) {
    CacheServiceFixture fixture;
    const fs::path parent = fixture.folder() / "chosen";
    {
      auto settings = fixture.Settings();
      settings->setValue(CacheSettingsKey("schema"), c.schema);
      settings->setValue(CacheSettingsKey("mode"), c.mode);
      settings->setValue(CacheSettingsKey("customLimitBytes"), QVariant::fromValue<quint64>(5 * kGiB));
      settings->setValue(CacheSettingsKey("root/custom"), true);
      settings->setValue(CacheSettingsKey("root/parent"), QString::fromStdString(parent.string()));
      settings->setValue(CacheSettingsKey("root/effective"),
                         QString::fromStdString((parent / "Kestrine Ridadidi Cache").string()));
      settings->setValue(CacheSettingsKey("root/id"), "custom-root-identifier-1");
    }
    auto service = fixture.MakeService();
    EXPECT_EQ(service->policyMode(), c.expected_mode) << c.mode;
    EXPECT_EQ(service->GetEffectiveRootPath(),
              c.expect_custom_root ? parent / "Kestrine Ridadidi Cache" : fixture.root())
        << c.schema;
  }
}

TEST(CacheServiceSettings, CustomRootWithoutIdentifierLeavesNoUsableRoot) {
  CacheServiceFixture fixture;
  {
    auto settings = fixture.Settings();
    settings->setValue(CacheSettingsKey("schema"), 1);
    settings->setValue(CacheSettingsKey("root/custom"), true);
    settings->setValue(CacheSettingsKey("root/parent"), QString::fromStdString(fixture.folder().string()));
    settings->setValue(CacheSettingsKey("root/effective"),
                       QString::fromStdString((fixture.folder() / "Kestrine Ridadidi Cache").string()));
  }
  auto service = fixture.MakeService();
  EXPECT_TRUE(service->GetEffectiveRootPath().empty());
  EXPECT_FALSE(service->HasUsableRoot());
  EXPECT_FALSE(service->RootState().hasUsableRoot);
}

TEST(CacheServiceSettings, RetiredRootsAreFilteredAndAPendingMigrationToTheActiveRootRetiresItsSource) {
  CacheServiceFixture fixture;
  const fs::path old_parent = fixture.folder() / "old";
  CacheRootLocation old_root;
  old_root.parent = old_parent;
  old_root.effective = old_parent / "Kestrine Ridadidi Cache";
  old_root.id = "old-root-identifier-01";
  old_root.isDefault = false;
  CacheRootLocation active;
  active.effective = fixture.root();
  active.isDefault = true;
  {
    auto settings = fixture.Settings();
    std::vector<RetiredCacheRoot> stored;
    CacheRootLocation upper = active;  // the current root in other letter case
    upper.effective = fixture.folder() / "DERIVED_PROJECTS";
    stored.push_back({upper, 5});
    CacheRootLocation bad_default;
    bad_default.effective = fixture.folder() / "elsewhere";
    stored.push_back({bad_default, 7});
    WriteRetiredRoots(settings.get(), stored);
    WritePendingMigration(settings.get(), {old_root, active, false, false, true});
  }
  cache_test::WriteFile(fixture.root() / ".kestrine-cache-control" / "migration-v1.json", "{}");
  auto service = fixture.MakeService();
  const std::vector<RetiredCacheRoot> retired = service->RetiredRoots();
  ASSERT_EQ(retired.size(), 1U);
  EXPECT_EQ(retired[0].location.effective, old_root.effective);
  EXPECT_EQ(retired[0].bytes, 0U);
  EXPECT_FALSE(service->migrationPending());
  EXPECT_FALSE(cache_test::Exists(fixture.root() / ".kestrine-cache-control" / "migration-v1.json"));
  EXPECT_EQ(service->retiredRootSummary(), QString::fromStdString(old_root.effective.string()));
}

TEST(CacheServiceSettings, RetiredRootFiguresSaturateAndSummariseSeveralRoots) {
  CacheServiceFixture fixture;
  {
    auto settings = fixture.Settings();
    std::vector<RetiredCacheRoot> stored;
    for (int i = 0; i < 3; ++i) {
      CacheRootLocation location;
      location.parent = fixture.folder() / cache_test::Numbered("p", i);
      location.effective = location.parent / "Kestrine Ridadidi Cache";
      location.id = cache_test::Numbered("retired-root-id-", i);
      location.isDefault = false;
      stored.push_back({location, 18'000'000'000'000'000'000ULL / 2});
    }
    WriteRetiredRoots(settings.get(), stored);
  }
  auto service = fixture.MakeService();
  EXPECT_EQ(service->retiredRootCount(), 3);
  EXPECT_EQ(service->retiredRootBytes(), 18446744073709551615ULL);
  EXPECT_EQ(service->retiredRootSummary(), "3 locations");
}

TEST(CacheServicePolicy, CustomLimitModeOnATwoTerabyteVolumeTakesTheAutomaticLimit) {
  CacheServiceFixture fixture;
  {
    // A snapshot of the root stored by an earlier pass gives the capacity.
    auto settings = fixture.Settings();
    CacheRootSnapshot stored;
    stored.location.effective = fixture.root();
    stored.capacityBytes = cache_test::kTwoTerabytes;
    WriteCacheSnapshot(settings.get(), stored);
  }
  auto service = fixture.MakeService();
  int policy_signals = 0;
  QObject::connect(service.get(), &CacheService::policyChanged, [&] { ++policy_signals; });
  service->SetPolicyMode("custom_limit");
  EXPECT_EQ(service->policyMode(), "custom_limit");
  EXPECT_EQ(service->customLimitBytes(), 21474836480ULL);
  EXPECT_EQ(policy_signals, 1);
  EXPECT_EQ(service->RootState().rootGeneration, 2U);

  service->SetPolicyMode("automatic");
  service->SetCustomLimitBytes(3 * kGiB);
  service->SetPolicyMode("custom_limit");
  EXPECT_EQ(service->customLimitBytes(), 3 * kGiB);
  EXPECT_EQ(service->RootState().rootGeneration, 5U);

  // Stored for the next start.
  auto reread = fixture.MakeService();
  EXPECT_EQ(reread->policyMode(), "custom_limit");
  EXPECT_EQ(reread->customLimitBytes(), 3 * kGiB);
}

TEST(CacheServicePolicy, InvalidNamesSmallLimitsAndUnchangedValuesAreIgnored) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  int policy_signals = 0;
  QObject::connect(service.get(), &CacheService::policyChanged, [&] { ++policy_signals; });
  for (const char* name : {"Custom_Limit", "custom-limit", "OFF", "", "automatic"}) service->SetPolicyMode(name);
  service->SetCustomLimitBytes(kGiB - 1);
  EXPECT_EQ(service->policyMode(), "automatic");
  EXPECT_EQ(service->customLimitBytes(), 0U);
  EXPECT_EQ(policy_signals, 0);
  EXPECT_EQ(service->RootState().rootGeneration, 1U);

  service->SetCustomLimitBytes(kGiB);
  EXPECT_EQ(service->customLimitBytes(), kGiB);
  // Custom limit mode with capacity still unknown: the limit set stays.
  service->SetPolicyMode("custom_limit");
  EXPECT_EQ(service->customLimitBytes(), kGiB);
}

TEST(CacheServicePolicy, OffLeavesNoUsableRoot) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  service->SetPolicyMode("off");
  EXPECT_FALSE(service->HasUsableRoot());
  EXPECT_TRUE(CacheService::GetUsableRootPath(service.get()).empty());
  EXPECT_EQ(service->GetEffectiveRootPath(), fixture.root());
  const CacheRootState state = service->RootState();
  EXPECT_FALSE(state.hasUsableRoot);
  EXPECT_EQ(state.rootGeneration, 2U);
}

TEST(CacheServicePolicy, LimitsFollowTheStoredCapacity) {
  struct Case {
    std::uint64_t capacity;
    std::uint64_t configured, reserve, effective, cleanup;
  };
  for (const Case& c : {Case{16000000000ULL, 8589934592ULL, 10737418240ULL, 5262581760ULL, 4473194496ULL},
                        Case{250000000000ULL, 12500000000ULL, 12500000000ULL, 12500000000ULL, 10625000000ULL},
                        Case{5000000000ULL, 8589934592ULL, 10737418240ULL, 0, 0}}) {
    CacheServiceFixture fixture;
    {
      auto settings = fixture.Settings();
      CacheRootSnapshot stored;
      stored.location.effective = fixture.root();
      stored.capacityBytes = c.capacity;
      WriteCacheSnapshot(settings.get(), stored);
    }
    auto service = fixture.MakeService();
    EXPECT_EQ(service->configuredLimitBytes(), c.configured) << c.capacity;
    EXPECT_EQ(service->reserveBytes(), c.reserve) << c.capacity;
    EXPECT_EQ(service->effectiveLimitBytes(), c.effective) << c.capacity;
    EXPECT_EQ(service->cleanupTargetBytes(), c.cleanup) << c.capacity;
  }
}

TEST(CacheServicePolicy, RootGenerationAdvancesOnARootSwitch) {
  CacheServiceFixture fixture;
  auto service = fixture.MakeService();
  const std::uint64_t before = service->RootState().rootGeneration;
  CacheRootLocation custom;
  custom.parent = fixture.folder() / "other";
  custom.effective = custom.parent / "Kestrine Ridadidi Cache";
  custom.id = "other-root-identifier";
  custom.isDefault = false;
  service->InstallRootLocation(custom);
  EXPECT_EQ(service->RootState().rootGeneration, before + 1);
  EXPECT_EQ(service->GetEffectiveRootPath(), custom.effective);
  EXPECT_TRUE(service->customLocation());
}

}  // namespace
}  // namespace vell
